// Byte operations of the linking modules. Unlike the desktop bridge, every decoder here is strict:
// what a peer sends is either read exactly or refused with a LinkProtocolError.

import { NO_RANDOM_TEXT } from '@/shared/lib/coded-error'
import { LinkProtocolError, badMessage } from './errors'
import { concat, decodeBase64UrlStrict, decodeUtf8Strict, encodeBase64Url, secureRandomBytes, utf8 } from '@/shared/lib/bytes'

export { concat, utf8 }

/** `n` bytes from the platform's cryptographic random source. */
export function randomBytes(n: number): Uint8Array {
  const bytes = secureRandomBytes(n)
  if (bytes === null) throw new LinkProtocolError('no_random', NO_RANDOM_TEXT)
  return bytes
}

/** `n` as a big-endian unsigned number in `width` bytes. */
export function i2osp(n: number, width: number): Uint8Array {
  if (!Number.isInteger(n) || n < 0 || n > 0xffffffff) throw new RangeError(`not a uint32: ${n}`)
  if (!Number.isInteger(width) || width < 0) throw new RangeError(`not a byte width: ${width}`)
  if (width < 4 && n >= 2 ** (8 * width)) throw new RangeError(`${n} does not fit in ${width} bytes`)
  const out = new Uint8Array(width)
  let rest = n
  for (let i = width - 1; i >= 0 && rest > 0; i--) {
    out[i] = rest % 256
    rest = Math.floor(rest / 256)
  }
  return out
}

/** Unpadded base64url text of bytes. */
export function toBase64Url(bytes: Uint8Array): string {
  return encodeBase64Url(bytes)
}

/**
 * The bytes of unpadded base64url text. Refuses anything but the URL-safe alphabet (padding included),
 * a length that no byte string encodes to, and non-zero leftover bits; with `length`, any other size.
 */
export function fromBase64Url(text: unknown, length?: number): Uint8Array {
  const decoded = decodeBase64UrlStrict(text, length)
  if (!(decoded instanceof Uint8Array)) throw badMessage(decoded.reason)
  return decoded
}

/**
 * The text of UTF-8 bytes, strictly: no overlong forms, no surrogates, nothing above U+10FFFF,
 * no missing or stray continuation bytes.
 */
export function fromUtf8(bytes: Uint8Array): string {
  const text = decodeUtf8Strict(bytes)
  if (text === null) throw badMessage('bad UTF-8')
  return text
}

/** UTF-8 of the JSON text of `value`. */
export function jsonBytes(value: unknown): Uint8Array {
  const text = JSON.stringify(value)
  if (typeof text !== 'string') throw new TypeError('the value has no JSON form')
  return utf8(text)
}

/** The JSON value in UTF-8 bytes; any failure is "not JSON". */
export function parseJsonBytes(bytes: Uint8Array): unknown {
  try {
    return JSON.parse(fromUtf8(bytes))
  } catch {
    throw badMessage('not JSON')
  }
}
