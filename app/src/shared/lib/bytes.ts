// The page's byte encodings, shared by linking, sealed sending, the desktop bridge and the MLS client:
// UTF-8, hexadecimal, unpadded URL-safe base64 (strict and lenient), standard padded base64, joining,
// random bytes, and the platform's Web Crypto.
//
// UTF-8 is written one way everywhere: a lone surrogate (half of a pair without its other half)
// becomes U+FFFD, as the platform's TextEncoder writes it, so every text encodes to well-formed UTF-8
// that a strict decoder, ours or a peer's, accepts.

const CHUNK = 32768
const ASCII = new TextDecoder()

// ---- standard base64 ----

/** Standard base64 with padding. Bytes become characters a chunk at a time, so no call takes too many arguments. */
export function toBase64(bytes: Uint8Array): string {
  let text = ''
  for (let i = 0; i < bytes.length; i += CHUNK) {
    text += String.fromCharCode(...bytes.subarray(i, i + CHUNK))
  }
  return btoa(text)
}

/** The bytes of standard base64 text; malformed text throws the decoder's error. */
export function fromBase64(text: string): Uint8Array {
  const binary = atob(text)
  const out = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i)
  return out
}

// ---- hexadecimal ----

// The platform's own codec where it has one (WebKitGTK and Chromium do; Node, which runs the unit
// tests, does not), else an indexed loop over a table: both cost the page's thread little and give the
// engine no loop over bytes to compile in its optimising tiers.
const HEX_PAIRS = Array.from({ length: 256 }, (_, b) => (b < 16 ? '0' : '') + b.toString(16))
const nativeToHex = (Uint8Array.prototype as { toHex?: (this: Uint8Array) => string }).toHex
const nativeFromHex = (Uint8Array as { fromHex?: (hex: string) => Uint8Array }).fromHex

/** Lower-case hexadecimal text of bytes, two digits per byte. */
export function toHex(bytes: Uint8Array): string {
  if (nativeToHex) return nativeToHex.call(bytes)
  let hex = ''
  for (let i = 0; i < bytes.length; i++) hex += HEX_PAIRS[bytes[i]!]!
  return hex
}

/** The value of a lower-case hexadecimal digit's character code. */
const hexDigit = (c: number) => (c <= 57 ? c - 48 : c - 87)

/** The bytes of lower-case hexadecimal text of even length (as `toHex` writes it). */
export function fromHex(hex: string): Uint8Array {
  if (nativeFromHex) return nativeFromHex(hex)
  const out = new Uint8Array(hex.length / 2)
  for (let i = 0; i < out.length; i++) out[i] = (hexDigit(hex.charCodeAt(2 * i)) << 4) | hexDigit(hex.charCodeAt(2 * i + 1))
  return out
}

// ---- unpadded URL-safe base64 (RFC 4648 §5) ----

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'
const VALUES = new Int8Array(128).fill(-1)
for (let i = 0; i < ALPHABET.length; i++) VALUES[ALPHABET.charCodeAt(i)] = i

const ALPHABET_CODES = Uint8Array.from(ALPHABET, (c) => c.charCodeAt(0))

/**
 * Unpadded base64url text of bytes: the form of byte strings in link codes, sealed sending and shell
 * commands. The characters are written into one buffer and made a string a chunk at a time: text
 * built by appending a few characters at a time is held as a chain of small pieces (some 9 bytes
 * per character) for as long as it lives, as the send tokens kept in the sealed sender's wallet do.
 */
export function encodeBase64Url(bytes: Uint8Array): string {
  const codes = new Uint8Array(Math.ceil((bytes.length * 4) / 3))
  let at = 0
  let i = 0
  for (; i + 3 <= bytes.length; i += 3) {
    const v = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!
    codes[at++] = ALPHABET_CODES[v >> 18]!
    codes[at++] = ALPHABET_CODES[(v >> 12) & 63]!
    codes[at++] = ALPHABET_CODES[(v >> 6) & 63]!
    codes[at++] = ALPHABET_CODES[v & 63]!
  }
  const rest = bytes.length - i
  if (rest > 0) {
    const v = (bytes[i]! << 16) | (rest === 2 ? bytes[i + 1]! << 8 : 0)
    codes[at++] = ALPHABET_CODES[v >> 18]!
    codes[at++] = ALPHABET_CODES[(v >> 12) & 63]!
    if (rest === 2) codes[at] = ALPHABET_CODES[(v >> 6) & 63]!
  }
  // The codes are ASCII, which UTF-8 decodes to itself: one native call instead of building the string.
  return ASCII.decode(codes)
}

/**
 * The bytes of strict unpadded base64url text, or the reason it is refused: "bad base64url" (a character
 * outside the URL-safe alphabet, padding included, or a length that no byte string encodes to),
 * "non-canonical base64url" (set spare bits) or "expected {n} bytes, got {m}" (with `length`).
 * Callers turn the reason into their own error.
 */
export function decodeBase64UrlStrict(text: unknown, length?: number): Uint8Array | { reason: string } {
  if (typeof text !== 'string' || text.length % 4 === 1) return { reason: 'bad base64url' }
  const out = new Uint8Array(Math.floor((text.length * 3) / 4))
  let acc = 0
  let bits = 0
  let at = 0
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    const v = c < 128 ? VALUES[c]! : -1
    if (v < 0) return { reason: 'bad base64url' }
    acc = ((acc << 6) | v) & 0xffff
    bits += 6
    if (bits >= 8) {
      bits -= 8
      out[at++] = (acc >> bits) & 0xff
    }
  }
  if ((acc & ((1 << bits) - 1)) !== 0) return { reason: 'non-canonical base64url' }
  if (length !== undefined && at !== length) return { reason: `expected ${length} bytes, got ${at}` }
  return out
}

/**
 * The bytes of base64url text, leniently, as the shell's answers are read: "-" and "_" stand for "+"
 * and "/", and the result is decoded by the platform's forgiving base64 decoder, so standard base64,
 * padding and set spare bits are accepted too. Anything else throws the decoder's error.
 */
export function decodeBase64UrlLenient(text: string): Uint8Array {
  return fromBase64(text.replace(/-/g, '+').replace(/_/g, '/'))
}

// ---- UTF-8 ----

const REPLACEMENT = 0xfffd

/** UTF-8 of a text without the platform encoder; a lone surrogate is written as U+FFFD. */
export function encodeUtf8Plain(text: string): Uint8Array {
  const out = new Uint8Array(text.length * 3)
  let at = 0
  for (let i = 0; i < text.length; i++) {
    let cp = text.charCodeAt(i)
    if (cp >= 0xd800 && cp <= 0xdfff) {
      const low = cp <= 0xdbff && i + 1 < text.length ? text.charCodeAt(i + 1) : 0
      if (low >= 0xdc00 && low <= 0xdfff) {
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00)
        i++
      } else {
        cp = REPLACEMENT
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

/** UTF-8 bytes of a text; a lone surrogate is written as U+FFFD. */
export function utf8(text: string): Uint8Array {
  if (typeof TextEncoder === 'function') return new TextEncoder().encode(text)
  return encodeUtf8Plain(text)
}

/**
 * Decodes UTF-8. Refused: bytes that never start a sequence (80..C1, F5..FF), a missing or stray
 * continuation byte, overlong forms (E0 below A0, F0 below 90), surrogates (ED above 9F) and values
 * above U+10FFFF (F4 above 8F). With `fatal` the first of them ends the decoding with null; otherwise
 * each becomes one U+FFFD (the lead byte and the continuation bytes accepted so far), as the platform
 * decoder does, and decoding goes on at the offending byte.
 */
function decodeUtf8(bytes: Uint8Array, fatal: boolean): string | null {
  const units: number[] = []
  const parts: string[] = []
  let i = 0
  while (i < bytes.length) {
    const b = bytes[i]!
    if (b < 0x80) {
      units.push(b)
      i++
    } else {
      let need = 0
      let cp = 0
      let low = 0x80
      let high = 0xbf
      if (b >= 0xc2 && b <= 0xdf) {
        need = 1
        cp = b & 0x1f
      } else if (b >= 0xe0 && b <= 0xef) {
        need = 2
        cp = b & 0x0f
        if (b === 0xe0) low = 0xa0
        if (b === 0xed) high = 0x9f
      } else if (b >= 0xf0 && b <= 0xf4) {
        need = 3
        cp = b & 0x07
        if (b === 0xf0) low = 0x90
        if (b === 0xf4) high = 0x8f
      }
      let seen = 1
      if (need > 0) {
        for (; seen <= need; seen++) {
          const c = bytes[i + seen]
          if (c === undefined || c < low || c > high) break
          cp = (cp << 6) | (c & 0x3f)
          low = 0x80
          high = 0xbf
        }
      }
      if (need === 0 || seen <= need) {
        if (fatal) return null
        units.push(REPLACEMENT)
        i += seen
      } else {
        if (cp >= 0x10000) {
          cp -= 0x10000
          units.push(0xd800 + (cp >> 10), 0xdc00 + (cp & 1023))
        } else {
          units.push(cp)
        }
        i += need + 1
      }
    }
    if (units.length >= 8192) {
      parts.push(String.fromCharCode(...units))
      units.length = 0
    }
  }
  parts.push(String.fromCharCode(...units))
  return parts.join('')
}

/** The text of well-formed UTF-8 bytes, or null when they are not well-formed (see `decodeUtf8`). */
export function decodeUtf8Strict(bytes: Uint8Array): string | null {
  return decodeUtf8(bytes, true)
}

/**
 * A decoder for engines that have no TextDecoder: the same text as the platform decoder, each
 * ill-formed sequence replaced by U+FFFD.
 */
export function decodeUtf8Plain(bytes: Uint8Array): string {
  return decodeUtf8(bytes, false)!
}

/** The text of UTF-8 bytes; ill-formed sequences become U+FFFD and a leading byte-order mark is kept. */
export function fromUtf8(bytes: Uint8Array): string {
  if (typeof TextDecoder === 'function') return new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes)
  return decodeUtf8Plain(bytes)
}

// ---- joining and random bytes ----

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

const RANDOM_CALL_LIMIT = 65536 // getRandomValues fills at most this many bytes per call

/** `n` bytes from the platform's cryptographic random source, or null when the platform has none. */
export function secureRandomBytes(n: number): Uint8Array | null {
  const source = (globalThis as { crypto?: { getRandomValues?: (a: Uint8Array) => Uint8Array } }).crypto
  if (typeof source?.getRandomValues !== 'function') return null
  const out = new Uint8Array(n)
  for (let i = 0; i < n; i += RANDOM_CALL_LIMIT) {
    source.getRandomValues(out.subarray(i, Math.min(n, i + RANDOM_CALL_LIMIT)))
  }
  return out
}

/** The platform's Web Crypto operations (digests, ciphers, signature checks); the page runs only where they exist. */
export function subtleCrypto(): SubtleCrypto {
  const subtle = globalThis.crypto?.subtle
  if (!subtle) throw new Error('no web crypto')
  return subtle
}
