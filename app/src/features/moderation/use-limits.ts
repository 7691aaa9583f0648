// The user's limits screen's model: the limits read once the screen opens, which cards have their
// appeal form open, whether an appeal was sent, and each form's note, error and sending state.
import { useState } from 'react'
import type { AccountLimit } from '@/platform/api/contract/me'
import { useResource } from '@/platform/api/use-resource'
import { useResources } from '@/state/resources'
import { errorKey, type StringKey } from '@/shared/texts'
import { appealNote } from './limits'

export function useLimits() {
  const { me } = useResources()
  const list = useResource<AccountLimit[] | null>(me.limits, [me], null)
  const [opened, setOpened] = useState<ReadonlySet<string>>(new Set())
  const [sent, setSent] = useState(false)
  // An appeal went through: its form closes, the notice shows and the limits are read again.
  const appealSent = (id: string) => {
    setOpened((o) => new Set([...o].filter((x) => x !== id)))
    setSent(true)
    void list.reload()
  }
  const openAppeal = (id: string) => setOpened((o) => new Set(o).add(id))
  return { limits: list.data, failed: list.failed, sent, opened, openAppeal, appealSent }
}

/** One limit's appeal form: its note, the error of the last try, and sending (once at a time). */
export function useAppealForm(limitId: string, onSent: () => void) {
  const { moderation } = useResources()
  const [note, setNote] = useState('')
  const [error, setError] = useState<StringKey | null>(null)
  const [sending, setSending] = useState(false)
  const ready = appealNote(note)
  const send = async () => {
    if (ready === null || sending) return
    setSending(true)
    setError(null)
    try {
      await moderation.appeal(limitId, ready)
      onSent()
    } catch (err) {
      setError(errorKey(err))
      setSending(false)
    }
  }
  return { note, setNote, error, sending, ready, send }
}
