import type { ErrorCode } from './contract/common'

/**
 * An answer of the server outside 2xx. `code` is the answer's `error` member ("error" when it has
 * none or is not JSON) and `detail` the parsed answer object ({} otherwise). A failure below HTTP
 * (no network, refused connection) is the platform's own fetch error, never an ApiError.
 */
export class ApiError extends Error {
  readonly status: number
  readonly code: ErrorCode
  readonly detail: Record<string, unknown>

  constructor(status: number, code: ErrorCode, detail: Record<string, unknown> = {}) {
    super(code)
    this.name = 'ApiError'
    this.status = status
    this.code = code
    this.detail = detail
  }
}

/**
 * A variable part of a request path or query that cannot be sent safely: empty, a dot segment, a "/"
 * inside an id, or a number that is not a whole non-negative number. Refused before anything goes on
 * the wire, so a crafted id never reaches another endpoint with the user's token. It is a client-side
 * 400 so that callers treat it like any other refused request (no retry).
 */
export class InvalidIdError extends ApiError {
  constructor(readonly value: unknown) {
    super(400, 'invalid_id')
    this.name = 'InvalidIdError'
  }
}

/**
 * A 2xx answer whose body is not JSON: something other than the server answered (a proxy or portal
 * page). Not an ApiError, because the server never saw or answered the request as such; callers treat
 * it like a network failure and retry, so a send is never taken as delivered on the strength of it.
 */
export class BadAnswerError extends Error {
  constructor(readonly status: number) {
    super('bad_answer')
    this.name = 'BadAnswerError'
  }
}
