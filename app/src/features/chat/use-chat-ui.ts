// What the conversation shows beside its rows: the toast, the open sheet, the composer's text and the
// message being edited, the first-contact box and the invite panel. It lives as long as the chat is
// open (the chat provider is keyed by chat id, so another chat starts from nothing).
import { useCallback, useEffect, useRef, useState } from 'react'
import { errorKey } from '@/shared/texts/errors'
import type { StringKey } from '@/shared/texts/keys'
import type { Translate } from '@/platform/ui'
import type { Editing } from './actions'
import type { ChatItem } from './rows'

export const TOAST_MS = 3500

export type Toast = { kind: 'info' | 'error'; text: string } | null

export type OpenSheet =
  | { sheet: 'message'; row: ChatItem }
  | { sheet: 'failed'; row: ChatItem }
  | { sheet: 'uploading'; row: ChatItem }
  | { sheet: 'forward'; row: ChatItem }
  | { sheet: 'menu' }
  | { sheet: 'notSeen'; seq: number }
  | { sheet: 'report'; kind: 'message' | 'user' | 'chat'; targetId: string }
  | null

export interface ChatUi {
  toast: Toast
  say(kind: 'info' | 'error', text: string): void
  showError(key: StringKey): void
  /** Shows an error's text as an error toast. */
  fail(err: unknown): void
  open: OpenSheet
  setOpen(next: OpenSheet | ((current: OpenSheet) => OpenSheet)): void
  text: string
  setText(text: string | ((current: string) => string)): void
  /** True while the composer's text is being queued. */
  submitting: { current: boolean }
  editing: Editing | null
  setEditing(editing: Editing | null): void
  firstContactDismissed: boolean
  dismissFirstContact(): void
  inviteOpen: boolean
  toggleInvite(): void
}

export function useChatUi(t: Translate): ChatUi {
  const [toast, setToast] = useState<Toast>(null)
  const [open, setOpen] = useState<OpenSheet>(null)
  const [text, setText] = useState('')
  const [editing, setEditing] = useState<Editing | null>(null)
  const [firstContactDismissed, setFirstContactDismissed] = useState(false)
  const [inviteOpen, setInviteOpen] = useState(false)
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const submitting = useRef(false)

  const say = useCallback((kind: 'info' | 'error', value: string) => {
    if (toastTimer.current) clearTimeout(toastTimer.current)
    setToast({ kind, text: value })
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS)
  }, [])
  useEffect(() => () => void (toastTimer.current && clearTimeout(toastTimer.current)), [])
  const showError = useCallback((key: StringKey) => say('error', t(key)), [say, t])
  const fail = useCallback((err: unknown) => say('error', t(errorKey(err))), [say, t])
  const dismissFirstContact = useCallback(() => setFirstContactDismissed(true), [])
  const toggleInvite = useCallback(() => setInviteOpen((shown) => !shown), [])

  return {
    toast,
    say,
    showError,
    fail,
    open,
    setOpen,
    text,
    setText,
    submitting,
    editing,
    setEditing,
    firstContactDismissed,
    dismissFirstContact,
    inviteOpen,
    toggleInvite,
  }
}
