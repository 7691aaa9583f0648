// A chat's messages, their attachments and forwards.

export type MessageKind =
  | 'text'
  | 'sticker'
  | 'call'
  | 'group_call'
  | 'product'
  | 'invoice'
  | 'order'
  | 'shop_away'
  | 'homework'
  | 'results'
  | 'mls'
  | 'mls_commit'
  | 'mls_migrated'
  /** A message of a legacy secret chat: its body is ciphertext of a codec that only phones have. */
  | 'e2e'

export const MLS_KINDS: readonly MessageKind[] = ['mls', 'mls_commit', 'mls_migrated']

export interface StickerRef {
  pack: string
  sticker: string
}

export type AttachmentKind = 'image' | 'video' | 'voice' | 'file'

export interface MessageAttachment {
  fileId: string
  kind: AttachmentKind
  name: string
  mime: string
  size: number
  expired: boolean
  durationMs?: number | null
  width?: number | null
  height?: number | null
  preview?: string | null
}

export interface Message {
  id: string
  chatId: string
  seq: number
  /** null when the sender is sealed. */
  senderId: string | null
  senderName: string
  clientId: string
  kind: MessageKind
  body: string
  attachment?: MessageAttachment
  meta: Record<string, unknown> | null
  forwards: number
  deletedAt: string | null
  editedAt: string | null
  createdAt: string
}

/** The message a forward was taken from; the sender must be a member of its chat. */
export interface ForwardOrigin {
  chatId: string
  messageId: string
}

/** An origin, or the opaque text that the outbox carries for a forwarded file. */
export type ForwardOf = ForwardOrigin | string
