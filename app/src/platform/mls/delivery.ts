// The engine's client of the server's MLS delivery service and of the message-send endpoint. Every
// call goes through the checked MLS resource over the page's signed-in client: an answer that is not
// the shape the call promises is a MalformedAnswerError (code "malformed_answer", no status). What the
// engine decides on top of the resource stays here: a commit or a delivery verifier refused as stale
// is an answer, not an error.
import type { Message } from '@/platform/api/contract/messages'
import type { MlsResource } from '@/platform/api/resources/mls'
import type { ChatState, ClaimedKeyPackage, CommitResult, PendingWelcome, Registration } from './types'

function isRefusal(err: unknown, code: string): boolean {
  if (typeof err !== 'object' || err === null) return false
  const e = err as { status?: unknown; code?: unknown }
  return e.status === 409 && e.code === code
}

export const isStaleEpoch = (err: unknown): boolean => isRefusal(err, 'stale_epoch')
export const isMembersChanged = (err: unknown): boolean => isRefusal(err, 'members_changed')

export class HttpDelivery {
  /** `mls` is the MLS resource over the signed-in client (`resourcesOf(api).mls`). */
  constructor(private readonly mls: MlsResource) {}

  async registerDevice(replace = false): Promise<Registration> {
    return { ...(await this.mls.registerDevice(replace)) }
  }

  uploadKeyPackages(keyPackages: Uint8Array[]): Promise<number> {
    return this.mls.uploadKeyPackages(keyPackages)
  }

  chatState(chatId: string): Promise<ChatState> {
    return this.mls.chatState(chatId)
  }

  /** True when this device is to create the chat's group. */
  found(chatId: string): Promise<boolean> {
    return this.mls.found(chatId)
  }

  /** Claimed key packages as bytes; a device whose package the page cannot read is left out. */
  claimKeyPackages(chatId: string, deviceIds: string[]): Promise<ClaimedKeyPackage[]> {
    return this.mls.claimKeyPackages(chatId, { deviceIds })
  }

  claimKeyPackagesForUsers(chatId: string, userIds: string[]): Promise<ClaimedKeyPackage[]> {
    return this.mls.claimKeyPackages(chatId, { userIds })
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
    let answer
    try {
      answer = await this.mls.commit(chatId, { epoch, commit, welcome, addedDeviceIds, verifier })
    } catch (err) {
      if (!isStaleEpoch(err)) throw err
      const state = await this.chatState(chatId)
      return { accepted: false, epoch: state.epoch }
    }
    // The resource has checked that the time parses.
    return { accepted: true, seq: answer.seq, sentAtMs: Date.parse(answer.createdAt), epoch: answer.epoch }
  }

  /** Registers the verifier of an epoch's delivery token; an epoch that moved on is not an error. */
  async registerDeliveryVerifier(chatId: string, epoch: number, verifier: Uint8Array): Promise<void> {
    try {
      await this.mls.setDeliveryVerifier(chatId, epoch, verifier)
    } catch (err) {
      if (!isStaleEpoch(err)) throw err
    }
  }

  /**
   * Pending welcomes of this device. A welcome that is not base64 comes back as empty bytes, so
   * that the device refuses it and the engine drops it instead of stalling on it.
   */
  welcomes(options: { after?: string; chatId?: string } = {}): Promise<PendingWelcome[]> {
    return this.mls.welcomes(options)
  }

  ackWelcome(id: string): Promise<void> {
    return this.mls.ackWelcome(id)
  }

  reportUnverifiedCommit(chatId: string, seq: number): Promise<void> {
    return this.mls.reportUnverifiedCommit(chatId, seq)
  }

  /** Sends an MLS message the ordinary (authorised) way. */
  send(
    chatId: string,
    ciphertext: Uint8Array,
    clientId: string,
    epoch: number,
    fileId: string | null = null,
    signal?: AbortSignal,
  ): Promise<Message> {
    return this.mls.send(chatId, { ciphertext, clientId, epoch, fileId }, signal ? { signal } : {})
  }

  messagesAfter(chatId: string, after: number, limit: number): Promise<Message[]> {
    return this.mls.messagesAfter(chatId, after, limit)
  }

  migrate(chatId: string): Promise<boolean> {
    return this.mls.migrate(chatId)
  }
}
