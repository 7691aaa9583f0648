// Verified channels: the directory, joining and asking for the mark.

export type ChannelCategory = 'ministry' | 'governorate' | 'university' | 'school' | 'health' | 'media' | 'business' | 'other'

/** An element of the channels of "GET /channels/verified". */
export interface VerifiedChannel {
  id: string
  handle: string
  title: string
  category: ChannelCategory | (string & {})
  memberCount: number
  joined: boolean
}

/** "GET /channels/verified" with `category`, `q` and `offset`, each only when set. */
export interface VerifiedChannelPage {
  channels: VerifiedChannel[]
  /** Category → verified channels matching the text, over all pages. */
  counts: Record<string, number>
  /** The offset of the next page, or null after the last. */
  next: number | null
}

/** "POST /channels/{handle}/join". */
export interface ChannelJoinAnswer {
  chatId: string
}

/** "POST /chats/{id}/verify-request": a channel's owner asks for the verified mark. */
export interface ChannelVerifyBody {
  docs: string[]
  category: ChannelCategory
  note?: string
}
