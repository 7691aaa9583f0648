// The parts of chats and messages that the policy reads.

export type ChatKind = 'direct' | 'group' | 'channel'

export interface PolicyAttachment {
  kind: string
}

export interface PolicyMessage {
  seq: number
  senderId?: string | null
  senderName?: string | null
  kind?: string | null
  body?: string | null
  attachment?: PolicyAttachment | null
  deletedAt?: string | null
  local?: boolean
}

export interface PolicyChat {
  id: string
  kind: ChatKind | string
  title?: string | null
  secret?: boolean
  role?: 'owner' | 'admin' | 'member' | string | null
  unread?: number
  lastMessage?: PolicyMessage | null
  notifyMutedUntil?: string | null
  orgId?: string | null
}

export interface DesktopNotification {
  chatId: string
  title: string
  body: string
}
