// The server side of sealed sending as the page reaches it: keys, certificates and token signing
// with the session, and the sealed post without any authorisation.
import type { Message } from '@/api/contract'
import { path } from '@/api/paths'
import { toBase64 } from '@/lib/bytes'
import { toBase64Url } from './codec'
import { SealedError } from './errors'
import type { SendToken, TokenKey } from './tokens'

export interface CertificateKey {
  id: string
  /** base64url of a 32-byte Ed25519 public key. */
  publicKey: string
}

export interface SealedKeys {
  /** The first one is the key to have tokens issued with. */
  tokenKeys: TokenKey[]
  certificateKeys: CertificateKey[]
}

export interface CertificateAnswer {
  certificate: string
  /** Milliseconds since the epoch. */
  expiresAt: number
}

/** What the wallet needs from the server; `HttpSealedServer` is the real one. */
export interface SealedServer {
  keys(): Promise<SealedKeys>
  certificate(signatureKey: string): Promise<CertificateAnswer>
  signTokens(keyId: string, blinded: readonly string[]): Promise<unknown[]>
  sendSealed(
    chatId: string,
    ciphertext: Uint8Array,
    clientId: string,
    epoch: number,
    deliveryToken: Uint8Array,
    sendToken: SendToken,
    signal?: AbortSignal,
  ): Promise<Message>
}

export type AuthorisedCall = (method: 'GET' | 'POST', path: string, body?: unknown) => Promise<unknown>
/** A post without the session; the signal, when given, aborts it. */
export type AnonymousPost = (path: string, body: unknown, options?: { signal?: AbortSignal }) => Promise<unknown>

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

function badAnswer(what: string): SealedError {
  return new SealedError('bad_key', `bad ${what} answer`)
}

function readKeys(answer: unknown): SealedKeys {
  if (!isObject(answer) || !Array.isArray(answer.tokenKeys) || !Array.isArray(answer.certificateKeys)) {
    throw badAnswer('keys')
  }
  const tokenKeys = answer.tokenKeys.map((k: unknown): TokenKey => {
    if (
      !isObject(k) ||
      typeof k.id !== 'string' ||
      !isObject(k.jwk) ||
      typeof k.jwk.n !== 'string' ||
      typeof k.jwk.e !== 'string' ||
      typeof k.spendableUntil !== 'number'
    ) {
      throw badAnswer('keys')
    }
    return { id: k.id, jwk: { n: k.jwk.n, e: k.jwk.e }, spendableUntil: k.spendableUntil }
  })
  const certificateKeys = answer.certificateKeys.map((k: unknown): CertificateKey => {
    if (!isObject(k) || typeof k.id !== 'string' || typeof k.publicKey !== 'string') throw badAnswer('keys')
    return { id: k.id, publicKey: k.publicKey }
  })
  return { tokenKeys, certificateKeys }
}

export class HttpSealedServer implements SealedServer {
  constructor(
    private readonly call: AuthorisedCall,
    private readonly anonymousPost: AnonymousPost,
  ) {}

  async keys(): Promise<SealedKeys> {
    return readKeys(await this.call('GET', '/sealed/keys'))
  }

  async certificate(signatureKey: string): Promise<CertificateAnswer> {
    const answer = await this.call('POST', '/sealed/certificate', { signatureKey })
    if (!isObject(answer) || typeof answer.certificate !== 'string' || !Number.isSafeInteger(answer.expiresAt)) {
      throw new SealedError('bad_certificate', 'bad certificate answer')
    }
    return { certificate: answer.certificate, expiresAt: answer.expiresAt as number }
  }

  async signTokens(keyId: string, blinded: readonly string[]): Promise<unknown[]> {
    const answer = await this.call('POST', '/sealed/tokens', { keyId, blinded })
    if (!isObject(answer) || !Array.isArray(answer.signatures)) {
      throw new SealedError('bad_signature', 'one signature per blinded token')
    }
    return answer.signatures
  }

  async sendSealed(
    chatId: string,
    ciphertext: Uint8Array,
    clientId: string,
    epoch: number,
    deliveryToken: Uint8Array,
    sendToken: SendToken,
    signal?: AbortSignal,
  ): Promise<Message> {
    const body = {
      body: toBase64(ciphertext),
      clientId,
      epoch,
      deliveryToken: toBase64Url(deliveryToken),
      sendToken: { keyId: sendToken.keyId, nonce: sendToken.nonce, signature: sendToken.signature },
    }
    return (await this.anonymousPost(path`/sealed/chats/${chatId}/messages`, body, signal ? { signal } : undefined)) as Message
  }
}
