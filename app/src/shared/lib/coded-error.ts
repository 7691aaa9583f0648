// The error shape of the page's own codecs and crypto: a code that callers branch on and a text for
// logs and reports. Each family (device linking, sealed sending) names its codes and its class.

export class CodedError<Code extends string> extends Error {
  readonly code: Code

  constructor(code: Code, message?: string) {
    super(message ?? code)
    this.code = code
  }
}

/** The text of a `no_random` error: the platform gave no secure random source. */
export const NO_RANDOM_TEXT = 'globalThis.crypto.getRandomValues is missing (load the expo-crypto polyfill first)'
