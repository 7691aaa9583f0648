// The directory screen's model: the search over the listed professionals (started empty, ended with
// the screen), starting a chat with one of them (one at a time), and the error to show.
import { useRouter } from 'expo-router'
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react'
import type { DirectoryEntry } from '@/platform/api/contract/spaces'
import { useBack } from '@/shared/routing/navigation'
import { to } from '@/shared/routing/routes'
import { errorKey, type StringKey } from '@/shared/texts'
import { useActions, useRtl, useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { DirectorySearch } from './directory'

export function useDirectory() {
  const { spaces } = useResources()
  const app = useActions()
  const router = useRouter()
  const back = useBack('/spaces')
  const t = useT()
  const rtl = useRtl()
  const search = useMemo(() => new DirectorySearch(spaces.directory), [spaces])
  const state = useSyncExternalStore(search.subscribe, search.getSnapshot)
  const [starting, setStarting] = useState<string | null>(null)
  const [failed, setFailed] = useState<StringKey | null>(null)

  useEffect(() => {
    search.setText('')
    return () => search.dispose()
  }, [search])

  const setText = (text: string) => search.setText(text)
  const startChat = async (entry: DirectoryEntry) => {
    if (starting) return
    setStarting(entry.userId)
    setFailed(null)
    try {
      const chatId = await spaces.startChat(entry.userId)
      await app.refreshChats().catch(() => {})
      router.push(to.chat(chatId))
    } catch (err) {
      setFailed(errorKey(err))
    } finally {
      setStarting(null)
    }
  }

  const error = failed ?? (state.error ? errorKey(state.error) : null)
  return { t, rtl, back, state, setText, starting, startChat, error }
}

export type DirectoryModel = ReturnType<typeof useDirectory>
