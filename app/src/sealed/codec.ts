// Byte codecs of sealed sending: random bytes, strict base64url and UTF-8, big-endian integers.
import { concat, decodeBase64UrlStrict, decodeUtf8Strict, encodeBase64Url, secureRandomBytes, utf8 } from '@/lib/bytes'
import { NO_RANDOM_TEXT, SealedError } from './errors'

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

/** The non-negative integer of big-endian bytes. */
export function os2ip(bytes: Uint8Array): bigint {
  let hex = ''
  for (const b of bytes) hex += b.toString(16).padStart(2, '0')
  return hex === '' ? 0n : BigInt('0x' + hex)
}

/** `value` as exactly `length` big-endian bytes; a negative or too large value is refused. */
export function i2osp(value: bigint, length: number): Uint8Array {
  if (value < 0n || value >= 1n << BigInt(8 * length)) throw new SealedError('bad_encoding', 'integer too large')
  const hex = value.toString(16).padStart(2 * length, '0')
  const out = new Uint8Array(length)
  for (let i = 0; i < length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16)
  return out
}

/** Equal length and content; every byte is compared whatever the earlier ones were. */
export function equalBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false
  let diff = 0
  for (let i = 0; i < a.length; i++) diff |= a[i]! ^ b[i]!
  return diff === 0
}
