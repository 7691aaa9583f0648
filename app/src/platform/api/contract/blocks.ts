// Blocked users.

/** An element of "GET /blocks". */
export interface BlockedUser {
  id: string
  displayName: string
  phone: string
}
