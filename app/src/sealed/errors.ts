// The one error type of sealed sending's codec and crypto: a code that callers branch on and a text.

export type SealedErrorCode = 'no_random' | 'bad_encoding' | 'bad_key' | 'bad_signature' | 'bad_certificate'

export class SealedError extends Error {
  override readonly name = 'SealedError'
  readonly code: SealedErrorCode

  constructor(code: SealedErrorCode, message?: string) {
    super(message ?? code)
    this.code = code
  }
}

export const NO_RANDOM_TEXT = 'globalThis.crypto.getRandomValues is missing (load the expo-crypto polyfill first)'
