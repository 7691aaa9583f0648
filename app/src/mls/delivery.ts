// The client of the server's MLS delivery service and of the message-send endpoint, over the
// page's signed-in REST client. Byte strings travel as standard padded base64, except the delivery
// verifier, which is base64url.
import type { Message } from '@/api/contract'
import { count, path, query } from '@/api/paths'
import { encodeBase64Url, fromBase64, toBase64 } from '@/lib/bytes'
import type { ChatState, ClaimedKeyPackage, CommitResult, PendingWelcome, Registration } from './types'

/** A call of the REST client; the signal, when given, aborts it. */
export type DeliveryCall = (
  method: 'GET' | 'POST' | 'PUT' | 'DELETE',
  path: string,
  body?: unknown,
  options?: { signal?: AbortSignal },
) => Promise<unknown>

/** An error with a status and a code, for delivery implementations that are not the REST client. */
export class DeliveryError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
  ) {
    super(code)
    this.name = 'DeliveryError'
  }
}

function isRefusal(err: unknown, code: string): boolean {
  if (typeof err !== 'object' || err === null) return false
  const e = err as { status?: unknown; code?: unknown }
  return e.status === 409 && e.code === code
}

export const isStaleEpoch = (err: unknown): boolean => isRefusal(err, 'stale_epoch')
export const isMembersChanged = (err: unknown): boolean => isRefusal(err, 'members_changed')

type Loose = Record<string, unknown>
const isObject = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v)

/** A server answer that is not the shape the call promises. */
function badAnswer(what: string): DeliveryError {
  return new DeliveryError(502, `bad_answer: ${what}`)
}

function list(answer: unknown, what: string): unknown[] {
  if (!Array.isArray(answer)) throw badAnswer(what)
  return answer
}

/** Bytes of base64, or null when the text is not base64. */
function bytesOf(text: unknown): Uint8Array | null {
  if (typeof text !== 'string') return null
  try {
    return fromBase64(text)
  } catch {
    return null
  }
}

export class HttpDelivery {
  constructor(private readonly call: DeliveryCall) {}

  async registerDevice(replace = false): Promise<Registration> {
    const answer = await this.call('POST', '/mls/devices', { replace })
    if (!isObject(answer) || typeof answer.deviceId !== 'string' || answer.deviceId === '') throw badAnswer('registration')
    return answer as Registration
  }

  async uploadKeyPackages(keyPackages: Uint8Array[]): Promise<number> {
    const answer = await this.call('PUT', '/mls/devices/me/key-packages', { keyPackages: keyPackages.map(toBase64) })
    return (answer as Loose).keyPackages as number
  }

  async chatState(chatId: string): Promise<ChatState> {
    return (await this.call('GET', path`/mls/chats/${chatId}`)) as ChatState
  }

  /** True when this device is to create the chat's group. */
  async found(chatId: string): Promise<boolean> {
    const answer = await this.call('POST', path`/mls/chats/${chatId}/found`)
    return (answer as Loose).founder === true
  }

  claimKeyPackages(chatId: string, deviceIds: string[]): Promise<ClaimedKeyPackage[]> {
    return this.claim(chatId, { deviceIds })
  }

  claimKeyPackagesForUsers(chatId: string, userIds: string[]): Promise<ClaimedKeyPackage[]> {
    return this.claim(chatId, { userIds })
  }

  /**
   * Claimed key packages as bytes. An element the page cannot read (no ids, a package that is not
   * base64) is left out, as if that device had none: it is asked for again later.
   */
  private async claim(chatId: string, body: object): Promise<ClaimedKeyPackage[]> {
    const answer = list(await this.call('POST', path`/mls/chats/${chatId}/key-packages`, body), 'key packages')
    const out: ClaimedKeyPackage[] = []
    for (const item of answer) {
      if (!isObject(item) || typeof item.userId !== 'string' || typeof item.deviceId !== 'string') continue
      const keyPackage = bytesOf(item.keyPackage)
      if (keyPackage && keyPackage.length > 0) out.push({ userId: item.userId, deviceId: item.deviceId, keyPackage })
    }
    return out
  }

  /** Posts a commit; a stale epoch answers `accepted` false with the server's current epoch. */
  async commit(
    chatId: string,
    epoch: number,
    commit: Uint8Array,
    welcome: Uint8Array | null,
    addedDeviceIds: string[],
    verifier: Uint8Array | null,
  ): Promise<CommitResult> {
    const body = {
      epoch,
      commit: toBase64(commit),
      ...(welcome ? { welcome: toBase64(welcome), addedDeviceIds } : {}),
      ...(verifier ? { deliveryVerifier: encodeBase64Url(verifier) } : {}),
    }
    let answer: unknown
    try {
      answer = await this.call('POST', path`/mls/chats/${chatId}/commits`, body)
    } catch (err) {
      if (!isStaleEpoch(err)) throw err
      const state = await this.chatState(chatId)
      return { accepted: false, epoch: state.epoch }
    }
    const a = answer as Loose
    const sentAtMs = Date.parse(String(a.createdAt))
    if (typeof a.seq !== 'number' || typeof a.epoch !== 'number' || Number.isNaN(sentAtMs)) throw badAnswer('commit')
    return { accepted: true, seq: a.seq, sentAtMs, epoch: a.epoch }
  }

  /** Registers the verifier of an epoch's delivery token; an epoch that moved on is not an error. */
  async registerDeliveryVerifier(chatId: string, epoch: number, verifier: Uint8Array): Promise<void> {
    try {
      await this.call('PUT', path`/mls/chats/${chatId}/delivery-verifier`, { epoch, verifier: encodeBase64Url(verifier) })
    } catch (err) {
      if (!isStaleEpoch(err)) throw err
    }
  }

  /**
   * Pending welcomes of this device. A welcome that is not base64 comes back as empty bytes, so
   * that the device refuses it and the engine drops it instead of stalling on it.
   */
  async welcomes(options: { after?: string; chatId?: string } = {}): Promise<PendingWelcome[]> {
    const answer = list(await this.call('GET', '/mls/welcomes' + query({ after: options.after, chatId: options.chatId })), 'welcomes')
    return answer.map((item) => {
      if (!isObject(item) || typeof item.id !== 'string' || typeof item.chatId !== 'string' || typeof item.commitSeq !== 'number') {
        throw badAnswer('welcomes')
      }
      return { id: item.id, chatId: item.chatId, commitSeq: item.commitSeq, welcome: bytesOf(item.welcome) ?? new Uint8Array() }
    })
  }

  async ackWelcome(id: string): Promise<void> {
    await this.call('DELETE', path`/mls/welcomes/${id}`)
  }

  async reportUnverifiedCommit(chatId: string, seq: number): Promise<void> {
    await this.call('POST', path`/mls/chats/${chatId}/unverified-commits`, { seq })
  }

  /** Sends an MLS message the ordinary (authorised) way. */
  async send(
    chatId: string,
    ciphertext: Uint8Array,
    clientId: string,
    epoch: number,
    fileId: string | null = null,
    signal?: AbortSignal,
  ): Promise<Message> {
    const body = { body: toBase64(ciphertext), clientId, epoch, ...(fileId ? { fileId } : {}) }
    return (await this.call('POST', path`/chats/${chatId}/messages`, body, signal ? { signal } : undefined)) as Message
  }

  async messagesAfter(chatId: string, after: number, limit: number): Promise<Message[]> {
    const p = path`/mls/chats/${chatId}/messages` + `?after=${count(after)}&limit=${count(limit)}`
    return list(await this.call('GET', p), 'messages') as Message[]
  }

  async migrate(chatId: string): Promise<boolean> {
    const answer = await this.call('POST', path`/mls/chats/${chatId}/migrate`)
    return (answer as Loose).migrated === true
  }
}
