// The one error type of device linking: a code that callers branch on and a text for logs and reports.
import { CodedError } from '@/shared/lib/coded-error'

export type LinkProtocolErrorCode =
  | 'no_random'
  | 'bad_message'
  | 'bad_key'
  | 'open_failed'
  | 'unsupported_version'
  | 'wrong_link'
  | 'out_of_order'
  | 'truncated'
  | 'not_private_network'

export class LinkProtocolError extends CodedError<LinkProtocolErrorCode> {
  override readonly name = 'LinkProtocolError'
}

export function badMessage(text: string): LinkProtocolError {
  return new LinkProtocolError('bad_message', text)
}

/** A link server answer outside 2xx that is not "gone": the status and the server's error code. */
export class LinkHttpError extends Error {
  override readonly name = 'LinkHttpError'
  readonly status: number
  readonly code: string

  constructor(status: number, code: string) {
    super(`${status} ${code}`)
    this.status = status
    this.code = code
  }
}

export type LinkGoneReason = 'expired' | 'refused' | 'used'

/** The link no longer exists for this request: it ran out, was refused, or was already used. */
export class LinkGoneError extends Error {
  override readonly name = 'LinkGoneError'
  readonly reason: LinkGoneReason

  constructor(reason: LinkGoneReason = 'expired') {
    super(`link ${reason}`)
    this.reason = reason
  }
}

/**
 * This page cannot become a new device: the link's private key lives in the desktop shell, and a page
 * in a plain browser has no shell to hold it.
 */
export class LinkUnavailableError extends Error {
  override readonly name = 'LinkUnavailableError'

  constructor() {
    super('linking needs the desktop shell, which this page does not run in')
  }
}

/** A request of the link relay that got no answer in time: the connection went quiet (a half-open one). */
export class LinkTimeoutError extends Error {
  override readonly name = 'LinkTimeoutError'

  constructor(readonly path: string) {
    super(`no answer in time: ${path}`)
  }
}
