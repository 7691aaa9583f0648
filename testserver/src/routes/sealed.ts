// Sealed sending: the token issuer key (RSA, blind signing per RFC 9474) and the certificate key
// (Ed25519) of this server run, sender certificates, blind token signing, and the anonymous post of
// an MLS message that proves a send token and the group's delivery token instead of a session.
import { constants, createHash, privateDecrypt, randomUUID, sign, timingSafeEqual, verify } from 'node:crypto'
import type { Message } from '../../../app/src/platform/api/contract/messages.ts'
import type { SealedCertificateAnswer, SealedKeysAnswer, SealedTokensAnswer } from '../../../app/src/platform/api/contract/sealed.ts'
import { base64, base64url } from '../bytes.ts'
import { auth, HttpError, int, jsonBody, param, str, type Ctx, type Router } from '../http.ts'
import type { SealedState } from '../sealed-state.ts'

export const CERTIFICATE_CONTEXT = Buffer.from('vesket sender certificate v1\n')
export const SEND_TOKEN_PREFIX = Buffer.from('vesket send token v1\n')
export const VERIFIER_PREFIX = Buffer.from('vesket delivery verifier v1\n')
export const CERTIFICATE_TTL_MS = 86_400_000
const TOKEN_BYTES = 256
const BLINDED_MAX = 100

function requireOn(ctx: Ctx): SealedState {
  const sealed = ctx.deps.store.sealed
  if (sealed.off) throw new HttpError(403, 'sealed_off')
  return sealed
}

function object(value: unknown, name: string): Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new HttpError(400, 'bad_request', { field: name })
  return value as Record<string, unknown>
}

export function sealedRoutes(r: Router): void {
  r.on('GET', '/sealed/keys', (ctx): SealedKeysAnswer => {
    auth(ctx)
    const sealed = requireOn(ctx)
    const token = sealed.tokenIssuer()
    const cert = sealed.certificateIssuer()
    return {
      tokenKeys: [{ id: token.id, jwk: token.jwk, spendableUntil: token.spendableUntil }],
      certificateKeys: [{ id: cert.id, publicKey: cert.publicKey }],
    }
  })

  r.on('POST', '/sealed/certificate', (ctx): SealedCertificateAnswer => {
    const { user, session } = auth(ctx)
    const sealed = requireOn(ctx)
    const signatureKey = base64url(jsonBody(ctx), 'signatureKey', 32).toString('base64url')
    // The certificate names the MLS device of this very session, never one the caller picks.
    const device = ctx.deps.store.mls.deviceOf(session)
    if (!device) throw new HttpError(409, 'no_mls_device')
    const issuer = sealed.certificateIssuer()
    const expiresAt = ctx.deps.store.now() + CERTIFICATE_TTL_MS
    const body = Buffer.from(JSON.stringify({ v: 1, keyId: issuer.id, userId: user.id, deviceId: device.id, signatureKey, expiresAt }))
    const signature = sign(null, Buffer.concat([CERTIFICATE_CONTEXT, body]), issuer.privateKey)
    return { certificate: `${body.toString('base64url')}.${signature.toString('base64url')}`, expiresAt }
  })

  r.on('POST', '/sealed/tokens', (ctx): SealedTokensAnswer => {
    auth(ctx)
    const sealed = requireOn(ctx)
    const body = jsonBody(ctx)
    const keyId = str(body, 'keyId', 64)
    const blinded = body.blinded
    if (!Array.isArray(blinded) || blinded.length === 0 || blinded.length > BLINDED_MAX) {
      throw new HttpError(400, 'bad_request', { field: 'blinded' })
    }
    const issuer = sealed.tokenIssuer()
    if (keyId !== issuer.id || issuer.spendableUntil <= ctx.deps.store.now()) throw new HttpError(409, 'stale_key')
    const messages = blinded.map((_, i) => base64url(blinded as unknown as Record<string, unknown>, String(i), TOKEN_BYTES))
    const signatures = messages.map((m) => {
      try {
        // The raw RSA private operation: blinded^d mod n (Node refuses a message not below n).
        return privateDecrypt({ key: issuer.privateKey, padding: constants.RSA_NO_PADDING }, m).toString('base64url')
      } catch {
        throw new HttpError(400, 'bad_request', { field: 'blinded' })
      }
    })
    return { signatures }
  })

  r.on('POST', '/sealed/chats/:id/messages', (ctx): Message => {
    const { store, hub } = ctx.deps
    const sealed = requireOn(ctx)
    const body = jsonBody(ctx)
    const ciphertext = base64(body, 'body')
    const clientId = str(body, 'clientId', 64)
    if (!clientId) throw new HttpError(400, 'bad_request', { field: 'clientId' })
    const epoch = int(body, 'epoch')
    const deliveryToken = base64url(body, 'deliveryToken', 32)
    const token = object(body.sendToken, 'sendToken')
    const keyId = str(token, 'keyId', 64)
    const nonce = base64url(token, 'nonce', 32)
    const signature = base64url(token, 'signature', TOKEN_BYTES)

    // The send token: issued by a key still spendable, a valid signature, not spent before.
    const issuer = sealed.tokenIssuer()
    if (keyId !== issuer.id || issuer.spendableUntil <= store.now()) throw new HttpError(403, 'bad_send_token')
    const signed = verify(
      'sha384',
      Buffer.concat([SEND_TOKEN_PREFIX, nonce]),
      { key: issuer.publicKey, padding: constants.RSA_PKCS1_PSS_PADDING, saltLength: 48 },
      signature,
    )
    if (!signed) throw new HttpError(403, 'bad_send_token')
    if (sealed.isSpent(keyId, nonce)) throw new HttpError(409, 'token_spent')

    // Membership: the group exists and the delivery token matches its epoch's verifier.
    const chat = store.chats.get(param(ctx, 'id'))
    if (!chat) throw new HttpError(404, 'not_found')
    if (chat.kind === 'channel' || !store.mls.isMls(chat.id)) throw new HttpError(403, 'sealed_not_allowed')
    const group = store.mls.group(chat.id)
    if (group.epoch === 0) throw new HttpError(403, 'sealed_not_allowed')
    if (epoch !== group.epoch) throw new HttpError(409, 'stale_epoch', { epoch: group.epoch })
    if (group.toRemove.size > 0) throw new HttpError(409, 'members_changed')
    const verifier = group.verifiers.get(epoch)
    const proof = createHash('sha256').update(VERIFIER_PREFIX).update(deliveryToken).digest()
    if (!verifier || !timingSafeEqual(verifier, proof)) throw new HttpError(403, 'bad_delivery_token')

    // Everything holds: the token is spent with this post, whatever happens to the message.
    sealed.spend(keyId, nonce)
    const key = `\nsealed\n${clientId}`
    const known = chat.byClientId.get(key)
    if (known) return known
    const message: Message = {
      id: randomUUID(),
      chatId: chat.id,
      seq: chat.messages.length + 1,
      senderId: null,
      senderName: '',
      clientId,
      kind: 'mls',
      body: ciphertext,
      meta: null,
      forwards: 0,
      deletedAt: null,
      editedAt: null,
      createdAt: new Date(store.now()).toISOString(),
    }
    chat.messages.push(message)
    chat.byClientId.set(key, message)
    for (const id of chat.members.keys()) hub.toUser(id, { type: 'message', message })
    return message
  })
}
