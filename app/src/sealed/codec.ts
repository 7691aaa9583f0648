// Byte codecs of sealed sending: random bytes, strict base64url and UTF-8, big-endian integers.
import { decodeBase64UrlStrict, encodeBase64Url } from '../lib/base64url'
import { NO_RANDOM_TEXT, SealedError } from './errors'

/** `n` bytes from the page's cryptographic random source. */
export function randomBytes(n: number): Uint8Array {
  const c = (globalThis as { crypto?: { getRandomValues?: (a: Uint8Array) => Uint8Array } }).crypto
  if (!c || typeof c.getRandomValues !== 'function') throw new SealedError('no_random', NO_RANDOM_TEXT)
  const out = new Uint8Array(n)
  // getRandomValues fills at most 65536 bytes per call.
  for (let i = 0; i < n; i += 65536) c.getRandomValues(out.subarray(i, Math.min(n, i + 65536)))
  return out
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

export function utf8(text: string): Uint8Array {
  return new TextEncoder().encode(text)
}

/**
 * The text of strict UTF-8: invalid lead bytes, missing continuation bytes, overlong forms,
 * surrogates and values above U+10FFFF are refused, not replaced.
 */
export function fromUtf8(bytes: Uint8Array): string {
  const bad = () => new SealedError('bad_encoding', 'bad UTF-8')
  let out = ''
  let i = 0
  while (i < bytes.length) {
    const b = bytes[i]!
    let need: number
    let cp: number
    let min: number
    if (b < 0x80) {
      out += String.fromCharCode(b)
      i++
      continue
    } else if (b >= 0xc2 && b <= 0xdf) {
      need = 1
      cp = b & 0x1f
      min = 0x80
    } else if (b >= 0xe0 && b <= 0xef) {
      need = 2
      cp = b & 0x0f
      min = 0x800
    } else if (b >= 0xf0 && b <= 0xf4) {
      need = 3
      cp = b & 0x07
      min = 0x10000
    } else {
      throw bad()
    }
    for (let j = 1; j <= need; j++) {
      const c = bytes[i + j]
      if (c === undefined || (c & 0xc0) !== 0x80) throw bad()
      cp = (cp << 6) | (c & 0x3f)
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) throw bad()
    out += String.fromCodePoint(cp)
    i += need + 1
  }
  return out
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

export function concat(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
  let o = 0
  for (const p of parts) {
    out.set(p, o)
    o += p.length
  }
  return out
}
