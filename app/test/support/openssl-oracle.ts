// Test support only (Node): the transfer-key seals rebuilt on node:crypto (OpenSSL's HKDF and
// ChaCha20-Poly1305) plus a written-out HChaCha20, so tests check the page's seals against code
// that shares nothing with them.

import { createCipheriv, createDecipheriv, hkdfSync } from 'node:crypto'

export function oracleKey(transferKey: Uint8Array, linkId: string, purpose: string): Uint8Array {
  return new Uint8Array(hkdfSync('sha256', transferKey, Buffer.from(linkId, 'utf8'), `vesket/link/v1/${purpose}`, 32))
}

const rotl = (v: number, c: number) => ((v << c) | (v >>> (32 - c))) >>> 0

/** HChaCha20 (the XChaCha20 subkey step): 20 ChaCha rounds over key and a 16-byte nonce, no final addition. */
export function hchacha20(key: Uint8Array, nonce: Uint8Array): Uint8Array {
  const word = (b: Uint8Array, i: number) => (b[i]! | (b[i + 1]! << 8) | (b[i + 2]! << 16) | (b[i + 3]! << 24)) >>> 0
  const x = [0x61707865, 0x3320646e, 0x79622d32, 0x6b206574]
  for (let i = 0; i < 8; i++) x.push(word(key, 4 * i))
  for (let i = 0; i < 4; i++) x.push(word(nonce, 4 * i))
  const qr = (a: number, b: number, c: number, d: number) => {
    x[a] = (x[a]! + x[b]!) >>> 0
    x[d] = rotl(x[d]! ^ x[a]!, 16)
    x[c] = (x[c]! + x[d]!) >>> 0
    x[b] = rotl(x[b]! ^ x[c]!, 12)
    x[a] = (x[a]! + x[b]!) >>> 0
    x[d] = rotl(x[d]! ^ x[a]!, 8)
    x[c] = (x[c]! + x[d]!) >>> 0
    x[b] = rotl(x[b]! ^ x[c]!, 7)
  }
  for (let i = 0; i < 10; i++) {
    qr(0, 4, 8, 12)
    qr(1, 5, 9, 13)
    qr(2, 6, 10, 14)
    qr(3, 7, 11, 15)
    qr(0, 5, 10, 15)
    qr(1, 6, 11, 12)
    qr(2, 7, 8, 13)
    qr(3, 4, 9, 14)
  }
  const out = Buffer.alloc(32)
  ;[0, 1, 2, 3, 12, 13, 14, 15].forEach((w, i) => out.writeUInt32LE(x[w]!, 4 * i))
  return new Uint8Array(out)
}

function chachaParams(key: Uint8Array, nonce: Uint8Array): [Uint8Array, Uint8Array] {
  if (nonce.length !== 24) throw new Error('an XChaCha20 nonce is 24 bytes')
  return [hchacha20(key, nonce.subarray(0, 16)), new Uint8Array([0, 0, 0, 0, ...nonce.subarray(16)])]
}

export function oracleSeal(key: Uint8Array, nonce: Uint8Array, aad: Uint8Array, plaintext: Uint8Array): Uint8Array {
  const [subkey, inner] = chachaParams(key, nonce)
  const cipher = createCipheriv('chacha20-poly1305', subkey, inner, { authTagLength: 16 })
  cipher.setAAD(aad, { plaintextLength: plaintext.length })
  return new Uint8Array(Buffer.concat([cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]))
}

/** The plaintext, or null when the tag does not verify. */
export function oracleOpen(key: Uint8Array, nonce: Uint8Array, aad: Uint8Array, sealed: Uint8Array): Uint8Array | null {
  const [subkey, inner] = chachaParams(key, nonce)
  const decipher = createDecipheriv('chacha20-poly1305', subkey, inner, { authTagLength: 16 })
  decipher.setAAD(aad, { plaintextLength: sealed.length - 16 })
  decipher.setAuthTag(sealed.subarray(sealed.length - 16))
  try {
    return new Uint8Array(Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]))
  } catch {
    return null
  }
}
