// Errors of media access.

/** The server no longer holds the file (HTTP 410), or the attachment is marked expired. */
export class MediaExpiredError extends Error {
  readonly code = 'expired'
  constructor() {
    super('expired')
    this.name = 'MediaExpiredError'
  }
}

export function isMediaExpired(error: unknown): error is MediaExpiredError {
  return error instanceof MediaExpiredError
}

/** Sealed media exists only in the phone build. */
export const E2E_MEDIA_PHONE_ONLY = 'end_to_end_media_phone_only'

/** The refusal to upload sealed media here; callers tell it by its `code`. */
export class PhoneOnlyMediaError extends Error {
  readonly code = E2E_MEDIA_PHONE_ONLY
  constructor() {
    super(E2E_MEDIA_PHONE_ONLY)
    this.name = 'PhoneOnlyMediaError'
  }
}

/** An error of the server client with an HTTP status, told apart without importing the client. */
export function httpStatusOf(error: unknown): number | null {
  if (typeof error !== 'object' || error === null) return null
  const { status, code } = error as { status?: unknown; code?: unknown }
  return typeof status === 'number' && typeof code === 'string' ? status : null
}
