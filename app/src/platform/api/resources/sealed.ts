// Sealed sending as the server offers it: the keys that issue send tokens and sign sender
// certificates, a certificate for this session's device, blind signatures of send tokens, and the
// sealed post itself, which goes without the session's token (the server must not learn the sender).
import { answerOf, arrayOf, int, num, object, str } from '@/platform/api/check'
import { message } from './messages'
import type { Caller, CallOptions } from '@/platform/api/client'
import type { Message } from '@/platform/api/contract/messages'
import type {
  SealedCertificateAnswer,
  SealedCertificateKey,
  SealedKeysAnswer,
  SealedSendToken,
  SealedTokenKey,
  SealedTokensAnswer,
} from '@/platform/api/contract/sealed'
import { path } from '@/platform/api/paths'
import { encodeBase64Url, toBase64 } from '@/shared/lib/bytes'

const keysAnswer = answerOf(
  'GET /sealed/keys',
  object<SealedKeysAnswer>({
    tokenKeys: arrayOf(object<SealedTokenKey>({ id: str, jwk: object<SealedTokenKey['jwk']>({ n: str, e: str }), spendableUntil: num })),
    certificateKeys: arrayOf(object<SealedCertificateKey>({ id: str, publicKey: str })),
  }),
)
const certificateAnswer = answerOf('POST /sealed/certificate', object<SealedCertificateAnswer>({ certificate: str, expiresAt: int }))
const tokensAnswer = answerOf('POST /sealed/tokens', object<SealedTokensAnswer>({ signatures: arrayOf(str) }))
// The answer goes on as the stored message (the engine tells its own sealed sends apart by their
// sequence numbers), so it is checked as a whole message.
const sealedPosted = answerOf('POST /sealed/chats/{id}/messages', message)

/** One sealed post: an MLS message of `chatId`'s group at `epoch`, with its two proofs. */
export interface SealedPost {
  chatId: string
  ciphertext: Uint8Array
  clientId: string
  epoch: number
  /** The group's delivery token of `epoch` (its verifier is on the server). */
  deliveryToken: Uint8Array
  sendToken: SealedSendToken
}

export function sealedResource(c: Pick<Caller, 'call' | 'callWithoutSession'>) {
  return {
    /** The first token key is the one to have tokens issued with. */
    keys: async (): Promise<SealedKeysAnswer> => keysAnswer(await c.call('GET', '/sealed/keys')),
    /** A certificate binding this session's device to `signatureKey` (base64url). */
    certificate: async (signatureKey: string): Promise<SealedCertificateAnswer> =>
      certificateAnswer(await c.call('POST', '/sealed/certificate', { signatureKey })),
    /** Blind signatures of `blinded` (base64url) by the token key `keyId`, in the same order. */
    signTokens: async (keyId: string, blinded: readonly string[]): Promise<string[]> =>
      tokensAnswer(await c.call('POST', '/sealed/tokens', { keyId, blinded })).signatures,
    /** Posts without the session; the signal, when given, aborts the post. */
    send: async (post: SealedPost, options: CallOptions = {}): Promise<Message> => {
      const body = {
        body: toBase64(post.ciphertext),
        clientId: post.clientId,
        epoch: post.epoch,
        deliveryToken: encodeBase64Url(post.deliveryToken),
        sendToken: { keyId: post.sendToken.keyId, nonce: post.sendToken.nonce, signature: post.sendToken.signature },
      }
      return sealedPosted(await c.callWithoutSession('POST', path`/sealed/chats/${post.chatId}/messages`, body, options))
    },
  }
}
export type SealedResource = ReturnType<typeof sealedResource>
