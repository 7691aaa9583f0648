// Byte operations of the linking modules. Unlike the desktop bridge, every decoder here is strict:
// what a peer sends is either read exactly or refused with a LinkProtocolError.

import { LinkProtocolError, NO_RANDOM_TEXT, badMessage } from './errors'
import { decodeBase64UrlStrict, encodeBase64Url } from '../lib/base64url'

const RANDOM_CALL_LIMIT = 65536 // getRandomValues fills at most this many bytes per call

/** `n` bytes from the platform's cryptographic random source. */
export function randomBytes(n: number): Uint8Array {
  const source = (globalThis as { crypto?: { getRandomValues?: (a: Uint8Array) => Uint8Array } }).crypto
  if (typeof source?.getRandomValues !== 'function') throw new LinkProtocolError('no_random', NO_RANDOM_TEXT)
  const out = new Uint8Array(n)
  for (let i = 0; i < n; i += RANDOM_CALL_LIMIT) {
    source.getRandomValues(out.subarray(i, Math.min(n, i + RANDOM_CALL_LIMIT)))
  }
  return out
}

export function concat(...parts: Uint8Array[]): Uint8Array {
  let length = 0
  for (const part of parts) length += part.length
  const out = new Uint8Array(length)
  let at = 0
  for (const part of parts) {
    out.set(part, at)
    at += part.length
  }
  return out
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

/** UTF-8 of a text: surrogate pairs are joined; a lone surrogate is written in its three-byte form. */
export function utf8(text: string): Uint8Array {
  const out = new Uint8Array(text.length * 3)
  let at = 0
  for (let i = 0; i < text.length; i++) {
    let cp = text.charCodeAt(i)
    if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < text.length) {
      const low = text.charCodeAt(i + 1)
      if (low >= 0xdc00 && low <= 0xdfff) {
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00)
        i++
      }
    }
    if (cp < 0x80) {
      out[at++] = cp
    } else if (cp < 0x800) {
      out[at++] = 0xc0 | (cp >> 6)
      out[at++] = 0x80 | (cp & 63)
    } else if (cp < 0x10000) {
      out[at++] = 0xe0 | (cp >> 12)
      out[at++] = 0x80 | ((cp >> 6) & 63)
      out[at++] = 0x80 | (cp & 63)
    } else {
      out[at++] = 0xf0 | (cp >> 18)
      out[at++] = 0x80 | ((cp >> 12) & 63)
      out[at++] = 0x80 | ((cp >> 6) & 63)
      out[at++] = 0x80 | (cp & 63)
    }
  }
  return out.slice(0, at)
}

/**
 * The text of UTF-8 bytes, strictly: no overlong forms, no surrogates, nothing above U+10FFFF,
 * no missing or stray continuation bytes.
 */
export function fromUtf8(bytes: Uint8Array): string {
  const units: number[] = []
  const parts: string[] = []
  const flush = () => {
    parts.push(String.fromCharCode(...units))
    units.length = 0
  }
  const cont = (i: number, low = 0x80, high = 0xbf): number => {
    const b = bytes[i]
    if (b === undefined || b < low || b > high) throw badMessage('bad UTF-8')
    return b & 63
  }
  let i = 0
  while (i < bytes.length) {
    const b = bytes[i]!
    let cp: number
    if (b < 0x80) {
      cp = b
      i += 1
    } else if (b >= 0xc2 && b <= 0xdf) {
      cp = ((b & 31) << 6) | cont(i + 1)
      i += 2
    } else if (b >= 0xe0 && b <= 0xef) {
      // E0 needs A0.. (no overlong form); ED stops at 9F (no surrogates).
      const second = cont(i + 1, b === 0xe0 ? 0xa0 : 0x80, b === 0xed ? 0x9f : 0xbf)
      cp = ((b & 15) << 12) | (second << 6) | cont(i + 2)
      i += 3
    } else if (b >= 0xf0 && b <= 0xf4) {
      // F0 needs 90.. (no overlong form); F4 stops at 8F (nothing above U+10FFFF).
      const second = cont(i + 1, b === 0xf0 ? 0x90 : 0x80, b === 0xf4 ? 0x8f : 0xbf)
      cp = ((b & 7) << 18) | (second << 12) | (cont(i + 2) << 6) | cont(i + 3)
      i += 4
    } else {
      throw badMessage('bad UTF-8')
    }
    if (cp >= 0x10000) {
      cp -= 0x10000
      units.push(0xd800 + (cp >> 10), 0xdc00 + (cp & 1023))
    } else {
      units.push(cp)
    }
    if (units.length >= 8192) flush()
  }
  flush()
  return parts.join('')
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
