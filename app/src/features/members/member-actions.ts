// Who may do what to whom on a chat's members screen, and how each change reaches the server: through
// the chat engine for an MLS group (whose membership lives in the group's commits), else through the
// REST calls.
import type { ChatKind, ChatRole } from '@/platform/api/contract/chats'
import type { ChatMember } from '@/platform/api/contract/members'

/** The chat as the members screen sees it (from its summary). */
export interface MembersChat {
  id: string
  kind: ChatKind
  mls: boolean
  secret: boolean
  /** This user's role; "member" when the summary has none. */
  role?: ChatRole | null
}

export type MemberOp =
  { kind: 'role'; role: 'admin' | 'member' } | { kind: 'mute'; mutedMinutes: number } | { kind: 'remove' } | { kind: 'removeBot' }

export type MemberActionKey = 'makeAdmin' | 'makeMember' | 'mute1h' | 'unmute' | 'remove'

export interface MemberAction {
  /** The text key of the action. */
  key: MemberActionKey
  op: MemberOp
  danger: boolean
}

export const roleOf = (chat: Pick<MembersChat, 'role'>): ChatRole => chat.role ?? 'member'

/**
 * The actions of the sheet that opens on a member's row, in order; empty when there is no sheet:
 * for the user's own row, for the owner, when the user is a plain member, and for an admin when the
 * user is not the owner.
 */
export function memberActions(chat: MembersChat, myId: string, member: ChatMember): MemberAction[] {
  const mine = roleOf(chat)
  if (member.id === myId || member.role === 'owner' || mine === 'member') return []
  if (member.role === 'admin' && mine !== 'owner') return []
  const out: MemberAction[] = []
  if (mine === 'owner') {
    out.push(
      member.role === 'admin'
        ? { key: 'makeMember', op: { kind: 'role', role: 'member' }, danger: false }
        : { key: 'makeAdmin', op: { kind: 'role', role: 'admin' }, danger: false },
    )
  }
  if (chat.kind === 'group' && !member.bot) {
    out.push({ key: 'mute1h', op: { kind: 'mute', mutedMinutes: 60 }, danger: false })
    out.push({ key: 'unmute', op: { kind: 'mute', mutedMinutes: 0 }, danger: false })
  }
  out.push({ key: 'remove', op: member.bot ? { kind: 'removeBot' } : { kind: 'remove' }, danger: true })
  return out
}

/** The "＋" (add members) button: groups whose user is not a plain member. */
export function canAddMembers(chat: MembersChat): boolean {
  return chat.kind === 'group' && roleOf(chat) !== 'member'
}

/** The bot field: owners and admins of a chat that is neither secret nor MLS. */
export function canAddBots(chat: MembersChat): boolean {
  return roleOf(chat) !== 'member' && !chat.secret && !chat.mls
}

/** A typed bot handle as sent: trimmed, one leading "@" removed, lower-cased. */
export function botHandle(text: string): string {
  return text.trim().replace(/^@/, '').toLowerCase()
}

/** The chat engine's member operations (for MLS groups). */
export interface MemberEngine {
  addMembers(chatId: string, userIds: string[]): Promise<unknown>
  removeMembers(chatId: string, userIds: string[]): Promise<unknown>
  setRole(chatId: string, userId: string, role: ChatRole): Promise<unknown>
}

/** The REST calls of member changes. */
export interface MembersApi {
  addMembers(chatId: string, userIds: string[]): Promise<unknown>
  removeMember(chatId: string, userId: string): Promise<unknown>
  updateMember(chatId: string, userId: string, body: { role: ChatRole } | { mutedMinutes: number }): Promise<unknown>
  removeBot(chatId: string, botId: string): Promise<unknown>
}

export interface MemberDeps {
  api: MembersApi
  /** The running chat engine; null when it is not running. */
  engine: MemberEngine | null
}

/** The failure of a change to an MLS group while the chat engine is not running. */
export class CommitRequiredError extends Error {
  readonly code = 'commit_required'
  constructor() {
    super('commit_required')
    this.name = 'CommitRequiredError'
  }
}

function engineOf(deps: MemberDeps): MemberEngine {
  if (!deps.engine) throw new CommitRequiredError()
  return deps.engine
}

/** Carries out one member action; rejects with the server's or the engine's error. */
export async function applyMemberOp(deps: MemberDeps, chat: MembersChat, member: ChatMember, op: MemberOp): Promise<void> {
  switch (op.kind) {
    case 'role':
      if (chat.mls) await engineOf(deps).setRole(chat.id, member.id, op.role)
      else await deps.api.updateMember(chat.id, member.id, { role: op.role })
      return
    case 'mute':
      await deps.api.updateMember(chat.id, member.id, { mutedMinutes: op.mutedMinutes })
      return
    case 'remove':
      if (chat.mls) await engineOf(deps).removeMembers(chat.id, [member.id])
      else await deps.api.removeMember(chat.id, member.id)
      return
    case 'removeBot':
      await deps.api.removeBot(chat.id, member.id)
      return
  }
}

/** Adds the ticked contacts; nothing happens when none is ticked. */
export async function addChatMembers(deps: MemberDeps, chat: MembersChat, userIds: string[]): Promise<boolean> {
  if (userIds.length === 0) return false
  if (chat.mls) await engineOf(deps).addMembers(chat.id, userIds)
  else await deps.api.addMembers(chat.id, userIds)
  return true
}
