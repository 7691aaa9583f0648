// Who has read a channel's posts.

/**
 * GET /chats/{id}/reads: for each asked sequence number, how many of the channel's audience (its
 * members who are not owners or admins) have read it, out of `audience`.
 */
export interface SeenCounts {
  seen: Record<string, number>
  audience: number
}

/** One person who has not seen a post yet. */
export interface NotSeenPerson {
  id: string
  displayName: string | null
  phone: string | null
}

/**
 * GET /chats/{id}/reads/{seq}: the counts of one post and who has not seen it, a page of them with
 * `more` left over; `notSeen` is null when the audience is too big for a list of names.
 */
export interface NotSeenAnswer {
  seen: number
  audience: number
  notSeen: NotSeenPerson[] | null
  more: number
}
