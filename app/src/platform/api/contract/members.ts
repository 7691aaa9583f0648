// A chat's members.
import type { ChatRole } from './chats'
import type { UserCard } from './contacts'

/** One member of "GET /chats/{id}/members"; a bot carries `bot` (its `id` is the bot's id). */
export interface ChatMember extends UserCard {
  role: ChatRole
  bot?: { handle: string }
}

/** Users already in the chat are left out of both lists. */
export interface AddMembersAnswer {
  added: string[]
  /** Users whose privacy did not let the caller add them. */
  skipped: string[]
}

/** "PATCH /chats/{id}/members/{userId}": a role, or a mute in minutes (0 lifts it). */
export type UpdateMemberBody = { role: ChatRole } | { mutedMinutes: number }
