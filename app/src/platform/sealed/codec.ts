// Byte codecs of sealed sending: random bytes, strict base64url and UTF-8, big-endian integers.
import {
  concat,
  decodeBase64UrlStrict,
  decodeUtf8Strict,
  encodeBase64Url,
  fromHex,
  secureRandomBytes,
  toHex,
  utf8,
} from '@/shared/lib/bytes'
import { NO_RANDOM_TEXT } from '@/shared/lib/coded-error'
import { SealedError } from './errors'

export { concat, utf8 }

/** `n` bytes from the page's cryptographic random source. */
export function randomBytes(n: number): Uint8Array {
  const bytes = secureRandomBytes(n)
  if (bytes === null) throw new SealedError('no_random', NO_RANDOM_TEXT)
  return bytes
}

export function toBase64Url(bytes: Uint8Array): string {
  return encodeBase64Url(bytes)
}

/**
 * Bytes of unpadded base64url `text`, strictly: only the URL-safe alphabet, no padding, no set
 * padding bits, and exactly `expected` bytes when that is given. Everything else is bad_encoding.
 */
export function fromBase64Url(text: unknown, expected?: number): Uint8Array {
  const decoded = decodeBase64UrlStrict(text, expected)
  if (!(decoded instanceof Uint8Array)) throw new SealedError('bad_encoding', decoded.reason)
  return decoded
}

/**
 * The text of strict UTF-8: invalid lead bytes, missing continuation bytes, overlong forms,
 * surrogates and values above U+10FFFF are refused, not replaced.
 */
export function fromUtf8(bytes: Uint8Array): string {
  const text = decodeUtf8Strict(bytes)
  if (text === null) throw new SealedError('bad_encoding', 'bad UTF-8')
  return text
}

// The integer codecs go through hexadecimal text (`toHex`, `fromHex`: the platform's own codec where
// it has one), which the engine parses into a big integer natively. A token request converts some
// 30,000 bytes at every start. Written as a per-byte loop over a byte iterator with `padStart`, that
// loop and those built-ins became hot enough for the engine's optimising compilers, and the idle web
// process still held about 2.7 MiB more ten seconds after the start.

/** The non-negative integer of big-endian bytes. */
export function os2ip(bytes: Uint8Array): bigint {
  return bytes.length === 0 ? 0n : BigInt('0x' + toHex(bytes))
}

/** `value` as exactly `length` big-endian bytes; a negative or too large value is refused. */
export function i2osp(value: bigint, length: number): Uint8Array {
  if (value < 0n || value >= 1n << BigInt(8 * length)) throw new SealedError('bad_encoding', 'integer too large')
  return fromHex(value.toString(16).padStart(2 * length, '0'))
}

/** Equal length and content; every byte is compared whatever the earlier ones were. */
export function equalBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false
  let diff = 0
  for (let i = 0; i < a.length; i++) diff |= a[i]! ^ b[i]!
  return diff === 0
}
