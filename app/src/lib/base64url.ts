// Unpadded URL-safe base64 (RFC 4648 §5), the form of byte strings in link codes, approvals and
// sealed-sending messages. Decoding is strict: only the URL-safe alphabet (so no padding), no length
// that no byte string encodes to, no set spare bits, and, when asked, exactly the expected size.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'
const VALUES = new Int8Array(128).fill(-1)
for (let i = 0; i < ALPHABET.length; i++) VALUES[ALPHABET.charCodeAt(i)] = i

export function encodeBase64Url(bytes: Uint8Array): string {
  let out = ''
  let i = 0
  for (; i + 3 <= bytes.length; i += 3) {
    const v = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!
    out += ALPHABET[v >> 18]! + ALPHABET[(v >> 12) & 63]! + ALPHABET[(v >> 6) & 63]! + ALPHABET[v & 63]!
  }
  const rest = bytes.length - i
  if (rest === 1) {
    const v = bytes[i]! << 16
    out += ALPHABET[v >> 18]! + ALPHABET[(v >> 12) & 63]!
  } else if (rest === 2) {
    const v = (bytes[i]! << 16) | (bytes[i + 1]! << 8)
    out += ALPHABET[v >> 18]! + ALPHABET[(v >> 12) & 63]! + ALPHABET[(v >> 6) & 63]!
  }
  return out
}

/**
 * The bytes of strict unpadded base64url text, or the reason it is refused: "bad base64url",
 * "non-canonical base64url" or "expected {n} bytes, got {m}". Callers turn the reason into their own error.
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
