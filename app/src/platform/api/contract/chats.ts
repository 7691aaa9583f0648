// Chats: the list, new direct chats and groups, muting.
import type { Message } from './messages'
import type { ChatShop } from './shops'

export type ChatKind = 'direct' | 'group' | 'channel'

export type ChatRole = 'owner' | 'admin' | 'member'

/** A person's badge: their title (optional) at an organisation. */
export interface PeerBadge {
  title?: string | null
  org: { name: string }
}

export interface ChatPeer {
  id: string
  verified: boolean
  badge: PeerBadge | null
  bot: boolean
  phone: string | null
}

export interface ChatSummary {
  id: string
  kind: ChatKind
  title: string
  mls: boolean
  secret: boolean
  role: ChatRole
  unread: number
  lastMessage?: Message
  notifyMutedUntil: string | null
  peer?: ChatPeer
  peerDeliveredSeq?: number
  peerReadSeq?: number
  /** A channel's verification, and the category a verification request named (or the reviewers set). */
  verifyStatus?: string | null
  verifyCategory?: string | null
  memberCount?: number
  closed?: boolean
  request?: boolean
  firstContact?: boolean
  /** Set for a shop chat. */
  shop?: ChatShop | null
  orgId?: string | null
  handle?: string | null
}

export const MUTE_HOURS_MAX = 24 * 365

export interface MuteAnswer {
  notifyMutedUntil: string | null
}

/**
 * The answer of creating a chat ("POST /chats/direct", "/chats/group", "/chats/channel"): the new
 * chat's id, with the chat's summary members beside it.
 */
export interface ChatCreated extends ChatSummary {
  chatId: string
}

/** "POST /chats/group": `skipped` lists the invited users the server did not add (privacy settings). */
export interface GroupCreated extends ChatCreated {
  skipped: string[]
}
