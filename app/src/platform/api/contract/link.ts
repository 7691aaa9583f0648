// The device-link relay.

// Link ids are percent-encoded path segments. The new device polls with "authorization: Link <pollToken>"
// and, once approved, uses the session token it received; the approving device uses its own session.
/** Seconds a long poll may wait at most; the page asks for this. */
export const LINK_WAIT_SECONDS = 25

export interface LinkStartAnswer {
  linkId: string
  pollToken: string
  /** ms since the epoch. */
  expiresAt: number
}

/** "GET /devices/links/{id}?wait=N". */
export type LinkPollAnswer =
  | { status: 'pending' }
  | {
      status: 'approved'
      userId: string
      /** The sealed approval, base64url. */
      approval: string
      /** The new device's session token. */
      token: string
    }

/** "GET /devices/links/{id}/details". */
export interface LinkDetails {
  publicKey: string
  name: string
  platform: string
}

/** "GET /devices/links/{id}/join?wait=N": "" when the wait ended without a join request. */
export interface LinkJoinAnswer {
  joinRequest: string
}

/** "GET /devices/links/{id}/history?wait=N": null when the wait ended without a manifest. */
export interface LinkHistoryAnswer {
  manifest: { v: number; chunks: number; bytes: number; prefix: string } | null
}
