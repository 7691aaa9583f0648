// Which actions the conversation offers: the message sheet, the chat menu, forward targets, the
// composer area, and the live group call.
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { ChatItem } from './rows'

type Chat = Pick<ChatSummary, 'id' | 'kind' | 'mls' | 'secret' | 'role'> &
  Partial<Pick<ChatSummary, 'closed' | 'request' | 'notifyMutedUntil' | 'peer' | 'handle' | 'verifyStatus'>>

const isStaff = (chat: Pick<ChatSummary, 'role'>) => chat.role === 'owner' || chat.role === 'admin'

/** Chats a plain message can be forwarded to: not MLS, not secret, not closed, not requests, not channels the user only reads. */
export function forwardTargets<C extends Chat>(chats: readonly C[], fromChatId: string): C[] {
  return chats.filter(
    (c) => c.id !== fromChatId && !c.mls && !c.secret && !c.closed && !c.request && !(c.kind === 'channel' && c.role === 'member'),
  )
}

/** MLS chats that sealed media can be forwarded to. */
export function mlsForwardTargets<C extends Chat>(chats: readonly C[], fromChatId: string): C[] {
  return chats.filter((c) => c.id !== fromChatId && c.mls && !c.closed)
}

export type MessageAction = 'copy' | 'forward' | 'edit' | 'deleteForAll' | 'report'

/** The message sheet's entries for a row, in order; none for a deleted or local row. */
export function messageActions(
  row: Pick<ChatItem, 'kind' | 'body' | 'attachment' | 'senderId' | 'deletedAt' | 'local'>,
  chat: Chat,
  env: { userId: string; clipboard: boolean; hasKeptMedia: boolean; hasForwardTarget: boolean },
): MessageAction[] {
  if (row.deletedAt || row.local) return []
  const out: MessageAction[] = []
  // An encrypted row of a legacy secret chat shows only a lock: there is nothing to copy, forward or edit.
  if (row.kind === 'e2e') {
    if (row.senderId === env.userId || (chat.kind !== 'direct' && isStaff(chat))) out.push('deleteForAll')
    if (row.senderId !== env.userId) out.push('report')
    return out
  }
  const hasBody = typeof row.body === 'string' && row.body !== ''
  if (hasBody && env.clipboard) out.push('copy')
  if (chat.mls) {
    if (env.hasKeptMedia) out.push('forward')
    return out
  }
  const own = row.senderId === env.userId
  if ((row.attachment || hasBody) && env.hasForwardTarget) out.push('forward')
  if (own && row.kind === 'text' && !row.attachment && hasBody) out.push('edit')
  if (own || (chat.kind !== 'direct' && isStaff(chat))) out.push('deleteForAll')
  if (!own) out.push('report')
  return out
}

export type ChatMenuEntry =
  | 'members'
  | 'unmute'
  | 'mute'
  | 'sendProduct'
  | 'sendInvoice'
  | 'inviteLink'
  | 'requestVerify'
  | 'waImport'
  | 'leaveGroup'
  | 'block'
  | 'unblock'
  | 'reportUser'
  | 'reportChat'

/** The chat menu's entries, in order. */
export function chatMenu(
  chat: Chat,
  env: {
    now: number
    /** The chat is a shop chat whose customer is the user. */
    shopCustomer: boolean
    hasProducts: boolean
    importAvailable: boolean
    blocked: boolean
  },
): ChatMenuEntry[] {
  const out: ChatMenuEntry[] = []
  const readerOfChannel = chat.kind === 'channel' && chat.role === 'member'
  if (chat.kind !== 'direct' && !readerOfChannel && !env.shopCustomer) out.push('members')
  const muted = chat.notifyMutedUntil ? Date.parse(chat.notifyMutedUntil) > env.now : false
  out.push(muted ? 'unmute' : 'mute')
  if (chat.kind === 'direct' && !chat.mls && !chat.secret && env.hasProducts) out.push('sendProduct', 'sendInvoice')
  if (chat.kind !== 'direct' && chat.role !== 'member') out.push('inviteLink')
  if (chat.kind === 'channel' && chat.role === 'owner' && chat.handle && chat.verifyStatus !== 'verified') {
    out.push('requestVerify')
  }
  if (env.importAvailable) out.push('waImport')
  if (chat.kind === 'group') out.push('leaveGroup')
  if (chat.kind === 'direct' && chat.peer) out.push(env.blocked ? 'unblock' : 'block', 'reportUser')
  else out.push('reportChat')
  return out
}

export type ComposerArea = 'blocked' | 'mlsPhoneOnly' | 'removed' | 'composer' | 'onlyAdminsPost'

/** What sits where the composer goes: the first that applies. */
export function composerArea(
  chat: Chat,
  env: { blocked: boolean; mlsState: 'off' | 'starting' | 'on'; engineStatus: string | null },
): ComposerArea {
  if (env.blocked) return 'blocked'
  if (chat.mls && env.mlsState === 'off') return 'mlsPhoneOnly'
  if (chat.mls && env.engineStatus === 'removed') return 'removed'
  if (!(chat.kind === 'channel' && chat.role === 'member')) return 'composer'
  return 'onlyAdminsPost'
}

/**
 * The running group call: the newest "group_call" row with a meta decides (its `callId` while its
 * state is "live", else none); without such a row, the call id that the server reported.
 */
export function liveCallId(rows: readonly Pick<ChatItem, 'kind' | 'meta'>[], requested: string | null): string | null {
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i]!
    if (row.kind !== 'group_call' || !row.meta) continue
    const { state, callId } = row.meta as { state?: unknown; callId?: unknown }
    return state === 'live' && typeof callId === 'string' && callId ? callId : null
  }
  return requested
}

/** The seen line's fill: seen ÷ audience within 0..1; null when there is no audience to show. */
export function seenShare(seen: number, audience: number): number | null {
  if (!(audience > 0) || !Number.isFinite(seen)) return null
  return Math.min(1, Math.max(0, seen / audience))
}

/**
 * What a failed seen-count request means: a 403 "staff_only" turns the notice on; any 403 or 404 ends
 * asking for this chat (and clears the counts); other failures change nothing.
 */
export function seenRequestFailure(err: unknown): { notice: boolean; stop: boolean } {
  const { status, code } = (typeof err === 'object' && err !== null ? err : {}) as { status?: unknown; code?: unknown }
  const stop = status === 403 || status === 404
  return { notice: status === 403 && code === 'staff_only', stop }
}
