// Group calls.

/** "POST /chats/{id}/call" {media, device}: the chat's call joined, and how to reach its media room. */
export interface GroupCallJoin {
  call: { id: string }
  /** The media server's address. */
  url: string
  /** The room access token. */
  token: string
  /** The caller's call identity: user id, ".", device tag. */
  identity: string
  /** false: the caller may only listen and watch. */
  canPublish: boolean
}

export type GroupCallMedia = 'audio' | 'video'

/** `meta` of a "group_call" message. */
export interface GroupCallMeta {
  state: 'live' | 'ended' | (string & {})
  durationSec?: number
}
