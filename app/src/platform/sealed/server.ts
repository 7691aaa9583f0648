// The server side of sealed sending as the wallet and sender use it: keys, certificates and token
// signing with the session, and the sealed post without any authorisation, all through the sealed
// resource, which checks each answer.
import type { CallOptions, HttpMethod } from '@/platform/api/client'
import type { Message } from '@/platform/api/contract/messages'
import { sealedResource, type SealedResource } from '@/platform/api/resources/sealed'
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

/**
 * The sealed resource over the app's client, given as its two ways of calling: with the session, and
 * without it for the sealed post. Every answer is checked by the resource.
 */
export class HttpSealedServer implements SealedServer {
  private readonly resource: SealedResource

  constructor(call: AuthorisedCall, anonymousPost: AnonymousPost) {
    this.resource = sealedResource({
      call: <T>(method: HttpMethod, p: string, body?: unknown) => call(method as 'GET' | 'POST', p, body) as Promise<T>,
      callWithoutSession: <T>(_method: HttpMethod, p: string, body?: unknown, options?: CallOptions) =>
        anonymousPost(p, body, options) as Promise<T>,
    })
  }

  keys(): Promise<SealedKeys> {
    return this.resource.keys()
  }

  certificate(signatureKey: string): Promise<CertificateAnswer> {
    return this.resource.certificate(signatureKey)
  }

  signTokens(keyId: string, blinded: readonly string[]): Promise<unknown[]> {
    return this.resource.signTokens(keyId, blinded)
  }

  sendSealed(
    chatId: string,
    ciphertext: Uint8Array,
    clientId: string,
    epoch: number,
    deliveryToken: Uint8Array,
    sendToken: SendToken,
    signal?: AbortSignal,
  ): Promise<Message> {
    return this.resource.send({ chatId, ciphertext, clientId, epoch, deliveryToken, sendToken }, signal ? { signal } : {})
  }
}
