// The server's MLS delivery service: this device's registration and key packages, a chat's group
// state, claiming other devices' key packages, commits with their welcomes, delivery verifiers,
// pending welcomes, reports of unverified commits, MLS messages (sent the ordinary way and read after
// a sequence number) and moving a chat to MLS. Byte strings travel as standard padded base64, except
// the delivery verifier (base64url); here they are bytes.
import { answerOf, any, arrayOf, bool, int, literal, num, object, str, where } from '@/platform/api/check'
import type { CallOptions, Caller } from '@/platform/api/client'
import type { Message } from '@/platform/api/contract/messages'
import type { MlsChatState, MlsCommitAnswer, MlsDeviceRef, MlsRegistration } from '@/platform/api/contract/mls'
import { count, path, query } from '@/platform/api/paths'
import { encodeBase64Url, fromBase64, toBase64 } from '@/shared/lib/bytes'
import { message } from './messages'

const nonEmpty = where(str, (s) => s !== '', 'a text that is not empty')
const time = where(str, (s) => !Number.isNaN(Date.parse(s)), 'a time')

const registered = answerOf('POST /mls/devices', object<MlsRegistration>({ deviceId: nonEmpty, keyPackages: num, keyPackageStock: num }))
const uploaded = answerOf('PUT /mls/devices/me/key-packages', object<{ keyPackages: number }>({ keyPackages: num }))
const chatState = answerOf(
  'GET /mls/chats/{id}',
  object<MlsChatState>({
    epoch: int,
    kind: literal('direct', 'group', 'channel'),
    role: literal('owner', 'admin', 'member'),
    devices: arrayOf(object<MlsDeviceRef>({ userId: str, deviceId: str })),
    deliveryVerifier: bool,
  }),
)
const founding = answerOf('POST /mls/chats/{id}/found', object<{ founder: boolean }>({ founder: bool }))
// The elements are read one by one below: one the page cannot read is left out, not the whole answer.
const claimed = answerOf('POST /mls/chats/{id}/key-packages', arrayOf(any))
const committed = answerOf('POST /mls/chats/{id}/commits', object<MlsCommitAnswer>({ seq: int, epoch: int, createdAt: time }))
const welcomeList = answerOf(
  'GET /mls/welcomes',
  arrayOf(object<{ id: string; chatId: string; commitSeq: number }>({ id: str, chatId: str, commitSeq: int })),
)
const sentMessage = answerOf('POST /chats/{id}/messages', message)
const messagesAfter = answerOf('GET /mls/chats/{id}/messages', arrayOf(message))
const migrated = answerOf('POST /mls/chats/{id}/migrate', object<{ migrated: boolean }>({ migrated: bool }))

/** A claimed key package of another device. */
export interface ClaimedKeyPackage {
  userId: string
  deviceId: string
  keyPackage: Uint8Array
}

/** A welcome waiting for this device; `welcome` is empty when the server's text is not base64. */
export interface PendingWelcome {
  id: string
  chatId: string
  commitSeq: number
  welcome: Uint8Array
}

/** A commit to post; `welcome` goes with the devices it adds. */
export interface CommitPost {
  epoch: number
  commit: Uint8Array
  welcome: Uint8Array | null
  addedDeviceIds: string[]
  /** The verifier of the new epoch's delivery token. */
  verifier: Uint8Array | null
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

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

export function mlsResource(c: Pick<Caller, 'call'>) {
  return {
    /** Registers this session's device (`replace`: a new device in place of the old one). */
    registerDevice: async (replace = false): Promise<MlsRegistration> => registered(await c.call('POST', '/mls/devices', { replace })),
    /** Answers how many key packages of this device the server now holds. */
    uploadKeyPackages: async (keyPackages: readonly Uint8Array[]): Promise<number> =>
      uploaded(await c.call('PUT', '/mls/devices/me/key-packages', { keyPackages: keyPackages.map(toBase64) })).keyPackages,
    chatState: async (chatId: string): Promise<MlsChatState> => chatState(await c.call('GET', path`/mls/chats/${chatId}`)),
    /** True when this device is to create the chat's group. */
    found: async (chatId: string): Promise<boolean> => founding(await c.call('POST', path`/mls/chats/${chatId}/found`)).founder,
    /**
     * One key package of each named device (`deviceIds`) or of each device of the named users
     * (`userIds`), as bytes. An element the page cannot read (no ids, a package that is not base64) is
     * left out, as if that device had none.
     */
    claimKeyPackages: async (chatId: string, which: { deviceIds: string[] } | { userIds: string[] }): Promise<ClaimedKeyPackage[]> => {
      const out: ClaimedKeyPackage[] = []
      for (const item of claimed(await c.call('POST', path`/mls/chats/${chatId}/key-packages`, which))) {
        if (!isObject(item) || typeof item.userId !== 'string' || typeof item.deviceId !== 'string') continue
        const keyPackage = bytesOf(item.keyPackage)
        if (keyPackage && keyPackage.length > 0) out.push({ userId: item.userId, deviceId: item.deviceId, keyPackage })
      }
      return out
    },
    /** Posts a commit; a stale epoch is refused with 409 "stale_epoch" (the server's epoch in its detail). */
    commit: async (chatId: string, post: CommitPost): Promise<MlsCommitAnswer> => {
      const body = {
        epoch: post.epoch,
        commit: toBase64(post.commit),
        ...(post.welcome ? { welcome: toBase64(post.welcome), addedDeviceIds: post.addedDeviceIds } : {}),
        ...(post.verifier ? { deliveryVerifier: encodeBase64Url(post.verifier) } : {}),
      }
      return committed(await c.call('POST', path`/mls/chats/${chatId}/commits`, body))
    },
    /** Registers the verifier of an epoch's delivery token; refused with "stale_epoch" once the epoch moved on. */
    setDeliveryVerifier: async (chatId: string, epoch: number, verifier: Uint8Array): Promise<void> => {
      await c.call('PUT', path`/mls/chats/${chatId}/delivery-verifier`, { epoch, verifier: encodeBase64Url(verifier) })
    },
    /** Pending welcomes of this device, after the welcome id `after`, of one chat when `chatId` is given. */
    welcomes: async (options: { after?: string; chatId?: string } = {}): Promise<PendingWelcome[]> =>
      welcomeList(await c.call('GET', '/mls/welcomes' + query({ after: options.after, chatId: options.chatId }))).map((w) => ({
        id: w.id,
        chatId: w.chatId,
        commitSeq: w.commitSeq,
        welcome: bytesOf((w as { welcome?: unknown }).welcome) ?? new Uint8Array(),
      })),
    ackWelcome: async (id: string): Promise<void> => {
      await c.call('DELETE', path`/mls/welcomes/${id}`)
    },
    reportUnverifiedCommit: async (chatId: string, seq: number): Promise<void> => {
      await c.call('POST', path`/mls/chats/${chatId}/unverified-commits`, { seq })
    },
    /** Sends an MLS message the ordinary (authorised) way; the signal, when given, aborts it. */
    send: async (
      chatId: string,
      post: { ciphertext: Uint8Array; clientId: string; epoch: number; fileId?: string | null },
      options: CallOptions = {},
    ): Promise<Message> => {
      const body = {
        body: toBase64(post.ciphertext),
        clientId: post.clientId,
        epoch: post.epoch,
        ...(post.fileId ? { fileId: post.fileId } : {}),
      }
      return sentMessage(await c.call('POST', path`/chats/${chatId}/messages`, body, options))
    },
    /** Up to `limit` messages after the sequence number `after`, ascending. */
    messagesAfter: async (chatId: string, after: number, limit: number): Promise<Message[]> =>
      messagesAfter(await c.call('GET', path`/mls/chats/${chatId}/messages` + `?after=${count(after)}&limit=${count(limit)}`)),
    /** Moves a chat to MLS; true once it is. */
    migrate: async (chatId: string): Promise<boolean> => migrated(await c.call('POST', path`/mls/chats/${chatId}/migrate`)).migrated,
  }
}
export type MlsResource = ReturnType<typeof mlsResource>
