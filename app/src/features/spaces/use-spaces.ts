// The spaces screen's model: the user's spaces (read again when a space's chats come or go in the
// chat list), the new-space form with its one-at-a-time creation and its error, and the ways on to a
// new space or to what a joined link opens.
import { useRouter } from 'expo-router'
import { useEffect, useRef, useState } from 'react'
import type { Space } from '@/platform/api/contract/spaces'
import { useBack } from '@/shared/routing/navigation'
import { to } from '@/shared/routing/routes'
import { errorKey, type StringKey } from '@/shared/texts'
import { useActions, useChatList, usePreferences, useRtl, useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { canCreateSpace, emptySpaceForm, newSpaceBody, type SpaceForm } from './spaces-model'

export function useSpaces() {
  const app = useActions()
  const { spaces } = useResources()
  const router = useRouter()
  const back = useBack('/')
  const t = useT()
  const rtl = useRtl()
  const lang = usePreferences((p) => p.lang)
  const [list, setList] = useState<Space[]>([])
  const [formOpen, setFormOpen] = useState(false)
  const [form, setForm] = useState<SpaceForm>(emptySpaceForm)
  const [busy, setBusy] = useState(false)
  const creating = useRef(false)
  const [error, setError] = useState<StringKey | null>(null)
  // The spaces' chats in the chat list: a space made or joined elsewhere (this screen stays below
  // the space it opened) brings its chats, and the list is read again.
  const spaceChats = useChatList((l) => [...new Set(l.chats.map((c) => c.orgId).filter(Boolean))].sort().join(' '))

  useEffect(() => {
    let live = true
    spaces.mine().then(
      (mine) => live && setList(mine),
      () => {},
    )
    return () => {
      live = false
    }
  }, [spaces, spaceChats])

  const edit = (change: Partial<SpaceForm>) => setForm((f) => ({ ...f, ...change }))
  const toggleForm = () => setFormOpen((o) => !o)
  const create = async () => {
    if (creating.current || !canCreateSpace(form)) return
    creating.current = true
    setBusy(true)
    setError(null)
    try {
      const { id } = await spaces.create(newSpaceBody(form))
      await app.refreshChats().catch(() => {})
      setForm(emptySpaceForm)
      setFormOpen(false)
      router.push(to.org(id))
    } catch (err) {
      setError(errorKey(err))
    } finally {
      creating.current = false
      setBusy(false)
    }
  }
  // A joined space or chat: the chat list is read again before its screen opens.
  const openJoined = (path: string) => void app.refreshChats().finally(() => router.push(path))

  return { t, rtl, lang, back, list, formOpen, toggleForm, form, edit, busy, error, create, openJoined }
}

export type SpacesModel = ReturnType<typeof useSpaces>
