// The one error type of device linking: a code that callers branch on and a text for logs and reports.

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

export class LinkProtocolError extends Error {
  override readonly name = 'LinkProtocolError'
  readonly code: LinkProtocolErrorCode

  constructor(code: LinkProtocolErrorCode, message?: string) {
    super(message ?? code)
    this.code = code
  }
}

export const NO_RANDOM_TEXT = 'globalThis.crypto.getRandomValues is missing (load the expo-crypto polyfill first)'

export function badMessage(text: string): LinkProtocolError {
  return new LinkProtocolError('bad_message', text)
}
