// The send-token wallet: keeps a certificate and a stock of blind-signed send tokens, and posts MLS
// messages sealed when it can. Nothing here reaches the user: whatever fails, the caller falls back to
// an ordinary send.
import type { Message } from '@/platform/api/contract/messages'
import { checkCertificate, type CertificateCheck, type ExpectedSender } from './certificate'
import { fromBase64Url, toBase64Url } from './codec'
import {
  CERTIFICATE_RENEW_MARGIN_MS,
  MAINTENANCE_MIN_MS,
  MAINTENANCE_SPAN_MS,
  USABLE_MARGIN_MS,
  WALLET_LOW_MARK,
  WALLET_TARGET,
} from './constants'
import type { CertificateAnswer, SealedKeys, SealedServer } from './server'
import { TokenRequest, type SendToken } from './tokens'

export interface SealedSenderOptions {
  server: SealedServer
  /** The device's MLS signature public key. */
  signatureKey: () => Promise<Uint8Array>
  now?: () => number
  /** Runs `fn` after `ms` milliseconds. */
  later?: (fn: () => void, ms: number) => void
  /** A uniform random number in [0, 1). */
  random?: () => number
}

/** Codes after which the message goes out the ordinary way and the token stays unspent. */
const FALL_BACK = new Set(['bad_delivery_token', 'sealed_not_allowed', 'sealed_off', 'cannot_message'])
/** Codes that say the token itself is used up or refused. */
const TOKEN_GONE = new Set(['token_spent', 'bad_send_token'])
/**
 * Forced reloads of the certificate keys (for certificates naming a key the page does not know) are
 * at most this frequent: a history full of certificates from a retired key must not become one
 * request per message and render.
 */
export const KEY_RELOAD_MIN_MS = 60_000

function codeOf(err: unknown): unknown {
  return typeof err === 'object' && err !== null ? (err as { code?: unknown }).code : undefined
}

function statusOf(err: unknown): unknown {
  return typeof err === 'object' && err !== null ? (err as { status?: unknown }).status : undefined
}

export class SealedSender {
  keys: SealedKeys | null = null
  certificateKeys: Map<string, Uint8Array> | null = null
  cert: CertificateAnswer | null = null
  wallet: SendToken[] = []
  refilling: Promise<void> | null = null
  maintenanceScheduled = false
  off = false

  private readonly server: SealedServer
  private readonly signatureKey: () => Promise<Uint8Array>
  private readonly now: () => number
  private readonly later: (fn: () => void, ms: number) => void
  private readonly random: () => number
  private keyReload: Promise<Map<string, Uint8Array> | null> | null = null
  private lastKeyReload = -Infinity

  constructor(options: SealedSenderOptions) {
    this.server = options.server
    this.signatureKey = options.signatureKey
    this.now = options.now ?? Date.now
    this.later = options.later ?? ((fn, ms) => void setTimeout(fn, ms))
    this.random = options.random ?? Math.random
  }

  /** Fills the wallet and fetches a certificate; failures are ignored. */
  start(): void {
    this.refill().catch(() => {})
  }

  /** The certificate to put into a payload, or null; schedules a renewal when it nears its end. */
  certificate(): string | null {
    if (this.off) return null
    const now = this.now()
    if (!this.cert || this.cert.expiresAt < now + CERTIFICATE_RENEW_MARGIN_MS) this.schedule()
    return this.cert && this.cert.expiresAt > now + USABLE_MARGIN_MS ? this.cert.certificate : null
  }

  /**
   * Posts an MLS message sealed. Answers the stored message, or null when it could not be sent sealed
   * (the caller then sends it the ordinary way). Failures that an ordinary send would meet as well
   * (409, 429, network, server errors) are thrown.
   */
  async send(
    chatId: string,
    ciphertext: Uint8Array,
    clientId: string,
    epoch: number,
    deliveryToken: Uint8Array,
    signal?: AbortSignal,
  ): Promise<Message | null> {
    if (this.off) return null
    for (let attempt = 0; attempt < 2; attempt++) {
      const token = this.takeToken()
      if (!token) return null
      try {
        return await this.server.sendSealed(chatId, ciphertext, clientId, epoch, deliveryToken, token, signal)
      } catch (err) {
        const code = codeOf(err)
        if (typeof code === 'string' && FALL_BACK.has(code)) {
          this.wallet.unshift(token)
          if (code === 'sealed_off') this.off = true
          return null
        }
        if (typeof code === 'string' && TOKEN_GONE.has(code)) continue
        const status = statusOf(err)
        if (typeof status !== 'number' || status === 409 || status === 429) this.wallet.unshift(token)
        throw err
      }
    }
    return null
  }

  /** Checks a received certificate; null when the certificate keys cannot be loaded. */
  async check(certificate: unknown, expected: ExpectedSender): Promise<CertificateCheck | null> {
    let map = await this.certificateKeyMap(false)
    if (!map) return null
    let result = checkCertificate(certificate, map, expected)
    if (!result.ok && result.reason === 'unknown_key') {
      map = await this.certificateKeyMap(true)
      if (!map) return null
      result = checkCertificate(certificate, map, expected)
    }
    return result
  }

  /** Shares a running refill, else starts a top-up. */
  refill(): Promise<void> {
    this.refilling ??= this.topUp().finally(() => {
      this.refilling = null
    })
    return this.refilling
  }

  private takeToken(): SendToken | null {
    const limit = this.now() + USABLE_MARGIN_MS
    const keys = this.keys?.tokenKeys ?? []
    this.wallet = this.wallet.filter((t) => keys.some((k) => k.id === t.keyId && k.spendableUntil > limit))
    const token = this.wallet.shift() ?? null
    if (this.wallet.length < WALLET_LOW_MARK) this.schedule()
    return token
  }

  private schedule(): void {
    if (this.maintenanceScheduled || this.off) return
    this.maintenanceScheduled = true
    this.later(
      () => {
        this.maintenanceScheduled = false
        this.refill().catch(() => {})
      },
      MAINTENANCE_MIN_MS + this.random() * MAINTENANCE_SPAN_MS,
    )
  }

  private async topUp(): Promise<void> {
    if (this.off) return
    if (!this.cert || this.cert.expiresAt < this.now() + CERTIFICATE_RENEW_MARGIN_MS) {
      const key = await this.signatureKey()
      this.cert = await this.server.certificate(toBase64Url(key))
    }
    if (this.wallet.length >= WALLET_LOW_MARK) return
    let keys = await this.loadKeys(true)
    for (let attempt = 0; attempt < 2; attempt++) {
      const issuer = keys.tokenKeys[0]
      if (!issuer) return
      const request = await TokenRequest.create(issuer, WALLET_TARGET - this.wallet.length)
      try {
        const signatures = await this.server.signTokens(issuer.id, request.blinded)
        this.wallet.push(...(await request.finish(signatures)))
        return
      } catch (err) {
        if (attempt > 0 || codeOf(err) !== 'stale_key') throw err
        keys = await this.loadKeys(true)
      }
    }
  }

  private async loadKeys(force: boolean): Promise<SealedKeys> {
    if (this.keys && !force) return this.keys
    try {
      this.keys = await this.server.keys()
      return this.keys
    } catch (err) {
      if (codeOf(err) === 'sealed_off') this.off = true
      throw err
    }
  }

  private certificateKeyMap(force: boolean): Promise<Map<string, Uint8Array> | null> {
    if (this.certificateKeys && !force) return Promise.resolve(this.certificateKeys)
    if (force && this.certificateKeys && this.now() - this.lastKeyReload < KEY_RELOAD_MIN_MS) {
      return Promise.resolve(this.certificateKeys)
    }
    this.keyReload ??= (async () => {
      try {
        const keys = await this.loadKeys(force)
        const map = new Map<string, Uint8Array>()
        for (const k of keys.certificateKeys) map.set(k.id, fromBase64Url(k.publicKey, 32))
        this.certificateKeys = map
        if (force) this.lastKeyReload = this.now()
        return map
      } catch {
        return null
      } finally {
        this.keyReload = null
      }
    })()
    return this.keyReload
  }
}
