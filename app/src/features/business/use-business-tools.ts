// The business tools screen's model: the shop's space, its settings (offered for saving only once
// loaded), its quick replies and chat labels, the screen's notice, the forms of a new reply and a new
// label, and the user's actions.
import { useEffect, useState } from 'react'
import type { QuickReply, ShopLabel } from '@/platform/api/contract/shops'
import type { Space } from '@/platform/api/contract/spaces'
import { useBack } from '@/shared/routing/navigation'
import { to } from '@/shared/routing/routes'
import { usePreferences, useRtl, useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { errorKey, type StringKey } from '@/shared/texts'
import {
  newQuickReply,
  settingsFailed,
  settingsLoaded,
  settingsLoading,
  settingsToSave,
  withQuickReply,
  type SettingsState,
} from './settings-model'
import type { LabelColor } from './shop'

const MANAGERS = ['owner', 'admin']

// The banner keeps a text key, so that it follows a change of language.
type Notice = { kind: 'info' | 'error'; key: StringKey } | null

export function useBusinessTools(orgId: string) {
  const t = useT()
  const rtl = useRtl()
  const lang = usePreferences((p) => p.lang)
  const { business } = useResources()
  const back = useBack(to.org(orgId))
  const [space, setSpace] = useState<Pick<Space, 'name' | 'myRole'> | null>(null)
  const [settings, setSettings] = useState<SettingsState>(settingsLoading)
  const [replies, setReplies] = useState<QuickReply[]>([])
  const [labels, setLabels] = useState<ShopLabel[]>([])
  const [notice, setNotice] = useState<Notice>(null)
  const [replyTitle, setReplyTitle] = useState('')
  const [replyBody, setReplyBody] = useState('')
  const [labelName, setLabelName] = useState('')
  const [labelColor, setLabelColor] = useState<LabelColor>('green')
  const [saving, setSaving] = useState(false)

  const fail = (err: unknown) => setNotice({ kind: 'error', key: errorKey(err) })

  const loadSettings = () => {
    setSettings(settingsLoading)
    business.business(orgId).then(
      (loaded) => setSettings(settingsLoaded(loaded)),
      (err: unknown) => {
        setSettings(settingsFailed(err))
        fail(err)
      },
    )
  }

  useEffect(() => {
    business.space(orgId).then(setSpace, fail)
    loadSettings()
    business.quickReplies(orgId).then(setReplies, () => {})
    business.labels(orgId).then(setLabels, () => {})
    // once per shop
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [orgId])

  const save = () => {
    const body = settingsToSave(settings)
    if (!body || saving) return
    setSaving(true)
    setNotice(null)
    business
      .saveBusiness(orgId, body)
      .then((saved) => {
        setSettings(settingsLoaded(saved))
        setNotice({ kind: 'info', key: 'saved' })
      }, fail)
      .finally(() => setSaving(false))
  }

  const addReply = () => {
    const reply = newQuickReply(replyTitle, replyBody)
    if (!reply) return
    business.addQuickReply(orgId, reply).then((made) => {
      setReplies((list) => withQuickReply(list, made, lang))
      setReplyTitle('')
      setReplyBody('')
    }, fail)
  }
  const removeReply = (id: string) =>
    business.removeQuickReply(orgId, id).then(() => setReplies((list) => list.filter((r) => r.id !== id)), fail)

  const addLabel = () => {
    const name = labelName.trim()
    if (!name) return
    business.addLabel(orgId, { name, color: labelColor }).then((made) => {
      setLabels((list) => [...list, made])
      setLabelName('')
    }, fail)
  }
  const removeLabel = (id: string) => business.removeLabel(orgId, id).then(() => setLabels((list) => list.filter((l) => l.id !== id)), fail)

  const manager = space !== null && MANAGERS.includes(space.myRole ?? '')
  return {
    t,
    rtl,
    back,
    space,
    manager,
    notice,
    settings,
    setSettings,
    loadSettings,
    saving,
    save,
    replies,
    replyTitle,
    setReplyTitle,
    replyBody,
    setReplyBody,
    addReply,
    removeReply,
    labels,
    labelName,
    setLabelName,
    labelColor,
    setLabelColor,
    addLabel,
    removeLabel,
  }
}

export type BusinessToolsModel = ReturnType<typeof useBusinessTools>
