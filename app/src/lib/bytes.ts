// Byte helpers shared by the delivery client and sealed sending.

const CHUNK = 32768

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

/** UTF-8 bytes of a text. */
export function utf8(text: string): Uint8Array {
  return new TextEncoder().encode(text)
}

/**
 * A plain decoder of 1- to 4-byte sequences, without validation, for engines
 * that have no TextDecoder.
 */
export function decodeUtf8Plain(bytes: Uint8Array): string {
  let out = ''
  let i = 0
  while (i < bytes.length) {
    const b = bytes[i]!
    let cp: number
    if (b < 0x80) {
      cp = b
      i += 1
    } else if (b >= 0xf0) {
      cp = ((b & 0x07) << 18) | ((bytes[i + 1]! & 0x3f) << 12) | ((bytes[i + 2]! & 0x3f) << 6) | (bytes[i + 3]! & 0x3f)
      i += 4
    } else if (b >= 0xe0) {
      cp = ((b & 0x0f) << 12) | ((bytes[i + 1]! & 0x3f) << 6) | (bytes[i + 2]! & 0x3f)
      i += 3
    } else {
      cp = ((b & 0x1f) << 6) | (bytes[i + 1]! & 0x3f)
      i += 2
    }
    out += String.fromCodePoint(cp)
  }
  return out
}

/** The text of UTF-8 bytes; invalid sequences become U+FFFD where a decoder exists. */
export function fromUtf8(bytes: Uint8Array): string {
  if (typeof TextDecoder === 'function') return new TextDecoder('utf-8').decode(bytes)
  return decodeUtf8Plain(bytes)
}
