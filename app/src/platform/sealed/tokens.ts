// Send tokens (blind-signed nonces) and delivery proofs (an MLS exporter secret and its verifier).
import { sha256 } from '@noble/hashes/sha2.js'
import { blindAll, blindPublicKey, finalize, type BlindKey } from './blind-rsa'
import { concat, fromBase64Url, randomBytes, toBase64Url, utf8 } from './codec'
import { SEND_TOKEN_NONCE_BYTES, SEND_TOKEN_PREFIX_TEXT, VERIFIER_PREFIX_TEXT } from './constants'
import { SealedError } from './errors'

/** A token issuer key as the server lists it. */
export interface TokenKey {
  id: string
  jwk: { n: string; e: string }
  /** Milliseconds since the epoch. */
  spendableUntil: number
}

export interface SendToken {
  keyId: string
  /** base64url of 32 bytes. */
  nonce: string
  /** base64url of k bytes. */
  signature: string
}

const SEND_TOKEN_PREFIX = utf8(SEND_TOKEN_PREFIX_TEXT)
const VERIFIER_PREFIX = utf8(VERIFIER_PREFIX_TEXT)

/** The message that a send token's signature covers. */
export function sendTokenMessage(nonce: Uint8Array): Uint8Array {
  return concat(SEND_TOKEN_PREFIX, nonce)
}

/** `count` fresh nonces blinded for one issuer key; `finish` turns the signer's answers into tokens. */
export class TokenRequest {
  private constructor(
    private readonly issuer: TokenKey,
    private readonly key: BlindKey,
    private readonly nonces: readonly Uint8Array[],
    private readonly inverses: readonly bigint[],
    /** The blinded messages (base64url), in the nonces' order. */
    readonly blinded: readonly string[],
  ) {}

  static async create(issuer: TokenKey, count: number): Promise<TokenRequest> {
    const key = blindPublicKey(issuer.jwk)
    const nonces = Array.from({ length: count }, () => randomBytes(SEND_TOKEN_NONCE_BYTES))
    const blinded = await blindAll(key, nonces.map(sendTokenMessage))
    return new TokenRequest(
      issuer,
      key,
      nonces,
      blinded.map((b) => b.inverse),
      blinded.map((b) => toBase64Url(b.blinded)),
    )
  }

  /** One blind signature (base64url) per blinded message, in order. */
  finish(signatures: readonly unknown[]): Promise<SendToken[]> {
    if (!Array.isArray(signatures) || signatures.length !== this.blinded.length) {
      return Promise.reject(new SealedError('bad_signature', 'one signature per blinded token'))
    }
    return Promise.all(
      signatures.map(async (text, i) => {
        let blindSig: Uint8Array
        try {
          blindSig = fromBase64Url(text)
        } catch {
          throw new SealedError('bad_signature', 'bad base64url')
        }
        const nonce = this.nonces[i]!
        const sig = await finalize(this.key, sendTokenMessage(nonce), blindSig, this.inverses[i]!)
        return { keyId: this.issuer.id, nonce: toBase64Url(nonce), signature: toBase64Url(sig) }
      }),
    )
  }
}

/** The MLS exporter context of a chat's delivery token: the chat id's UTF-8 bytes. */
export function deliveryTokenContext(chatId: string): Uint8Array {
  return utf8(chatId)
}

/** What members register per epoch so that the server can check delivery tokens. */
export function deliveryVerifier(token: Uint8Array): Uint8Array {
  return sha256(concat(VERIFIER_PREFIX, token))
}
