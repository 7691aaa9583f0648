// What the conversation does when the user sends, edits, forwards, blocks or mutes. The screen passes
// its setters; every visible change waits for the server's acceptance, and a failure shows its text.
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { ForwardOrigin } from '@/platform/api/contract/messages'
import { newClientId } from '@/platform/outbox/items'
import { errorKey } from '@/shared/texts/errors'
import type { StringKey } from '@/shared/texts/keys'

/** The code with which the desktop refuses end-to-end media (sealed files exist only on phones). */
export const E2E_MEDIA_PHONE_ONLY = 'end_to_end_media_phone_only'

/** The composer's offers in a chat. */
export interface ComposerMode {
  /** Text only: no attach button, no voice button. */
  plainOnly: boolean
  /** No photos and no voice notes. */
  filesOnly: boolean
  /** Stickers may be sent. */
  stickers: boolean
}

export const isLegacySecret = (chat: Pick<ChatSummary, 'secret' | 'mls'>): boolean => chat.secret && !chat.mls

/**
 * MLS chats take no photos or voice notes; on the desktop they take no files at all, because every
 * end-to-end file send fails there: offering one would only make a row that can never be sent. A
 * legacy secret chat takes nothing here (sending refuses with its own text), so it is offered neither
 * files, voice notes nor stickers.
 */
export function composerModeOf(chat: Pick<ChatSummary, 'secret' | 'mls'>, desktop: boolean): ComposerMode {
  return {
    plainOnly: (chat.mls && desktop) || isLegacySecret(chat),
    filesOnly: chat.mls,
    stickers: !isLegacySecret(chat),
  }
}

/** The text of a failed outbox row and whether retrying can help. */
export function failedRowOf(failedWhy: string | undefined): { text: StringKey; canRetry: boolean } {
  if (failedWhy === E2E_MEDIA_PHONE_ONLY) return { text: 'secretNoFiles', canRetry: false }
  const key = errorKey(failedWhy ?? '')
  return { text: key === 'somethingWrong' ? 'notSent' : key, canRetry: true }
}

// ---- sending and editing ----

export interface Editing {
  messageId: string
}

export interface SendDeps {
  chat: Pick<ChatSummary, 'id' | 'mls' | 'secret'>
  mlsState: 'off' | 'starting' | 'on'
  text: string
  editing: Editing | null
  setText(text: string | ((current: string) => string)): void
  /** True while a text is being handed to the outbox: a second send then does nothing. */
  submitting?: { current: boolean }
  setEditing(editing: Editing | null): void
  /** Shows a text key as an error. */
  showError(key: StringKey): void
  sendText(chatId: string, body: string): Promise<unknown>
  editMessage(chatId: string, messageId: string, body: string): Promise<unknown>
  loadMessages(chatId: string): Promise<unknown> | void
}

export type SendOutcome = 'empty' | 'busy' | 'refused' | 'sent' | 'edited' | 'failed'

/**
 * Sends (or saves) the composer's text. A new message clears the field once it is queued. An edit leaves editing mode only once the server accepted it:
 * on a failure the text stays in editing mode, so a second Enter retries the edit instead of sending
 * the text as a new message.
 */
export async function submitText(d: SendDeps): Promise<SendOutcome> {
  const body = d.text.trim()
  if (!body) return 'empty'
  if (d.editing) {
    const { messageId } = d.editing
    try {
      await d.editMessage(d.chat.id, messageId, body)
    } catch (err) {
      d.showError(errorKey(err))
      return 'failed'
    }
    d.setEditing(null)
    d.setText('')
    await Promise.resolve(d.loadMessages(d.chat.id)).catch(() => {})
    return 'edited'
  }
  if (d.chat.mls && d.mlsState === 'off') {
    d.showError('mlsPhoneOnly')
    return 'refused'
  }
  if (isLegacySecret(d.chat)) {
    d.showError('secretPhoneOnly')
    return 'refused'
  }
  // The field keeps the text until the outbox has stored it: a message is never only in memory
  // once the field is empty. A store that fails leaves the text in the field and says so.
  if (d.submitting?.current) return 'busy'
  if (d.submitting) d.submitting.current = true
  try {
    await d.sendText(d.chat.id, body)
  } catch (err) {
    d.showError(errorKey(err))
    return 'failed'
  } finally {
    if (d.submitting) d.submitting.current = false
  }
  // What was typed meanwhile stays.
  d.setText((current) => (current === d.text ? '' : current))
  return 'sent'
}

// ---- forwards ----

export interface ForwardApi {
  forward(target: string, body: string, clientId: string, origin: ForwardOrigin): Promise<unknown>
}

/** Forwards a text row to another chat, naming where it came from. */
export function forwardText(
  api: ForwardApi,
  target: string,
  from: { chatId: string; id: string; body: string | null },
  clientId: string = newClientId(),
): Promise<unknown> {
  return api.forward(target, from.body ?? '', clientId, { chatId: from.chatId, messageId: from.id })
}

// ---- blocking and muting ----

export interface BlockApi {
  block(userId: string): Promise<unknown>
  unblock(userId: string): Promise<unknown>
}

/**
 * Blocks or unblocks the peer. The shown state changes only after the server accepted; a failure
 * shows its text and leaves the state as it was. Answers whether the change was made.
 */
export async function setBlocked(
  api: BlockApi,
  peerId: string,
  block: boolean,
  d: { setBlocked(blocked: boolean): void; showError(key: StringKey): void },
): Promise<boolean> {
  try {
    await (block ? api.block(peerId) : api.unblock(peerId))
  } catch (err) {
    d.showError(errorKey(err))
    return false
  }
  d.setBlocked(block)
  return true
}

export const MUTE_HOURS = 8

export interface MuteApi {
  muteChat(chatId: string, muteHours: number): Promise<unknown>
}

/** Mutes for 8 hours or unmutes; the chat list is refreshed only after the server accepted. */
export async function setMuted(
  api: MuteApi,
  chatId: string,
  mute: boolean,
  d: { refreshChats(): Promise<unknown> | void; showError(key: StringKey): void },
): Promise<boolean> {
  try {
    await api.muteChat(chatId, mute ? MUTE_HOURS : 0)
  } catch (err) {
    d.showError(errorKey(err))
    return false
  }
  await Promise.resolve(d.refreshChats()).catch(() => {})
  return true
}

/** Whether the chat is muted now. */
export function isMuted(chat: Pick<ChatSummary, 'notifyMutedUntil'>, now: number = Date.now()): boolean {
  const until = chat.notifyMutedUntil ? Date.parse(chat.notifyMutedUntil) : NaN
  return Number.isFinite(until) && until > now
}
