// Group calls: the running call of each group chat, who joined it from which session, and the relay
// of frame keys between its participants. The media itself is the media server's; this server only
// hands out room tokens and forwards keys.
import { randomUUID } from 'node:crypto'
import type { ServerEvent } from '../../app/src/platform/api/contract/realtime.ts'

export interface CallParticipant {
  identity: string
  userId: string
  /** The session that joined with this identity: only its connection may send keys as it. */
  sessionId: string
}

export interface StoredCall {
  id: string
  chatId: string
  startedAt: number
  /** identity → participant */
  participants: Map<string, CallParticipant>
}

/** A key frame for one recipient session. */
export interface KeyDelivery {
  sessionId: string
  frame: Extract<ServerEvent, { type: 'call_key' }>
}

const DEVICE_TAG = /^[A-Za-z0-9_-]{6,32}$/
const CALL_KEY = /^[A-Za-z0-9_-]{43}$/
/** Recipients one key frame may name. */
const RECIPIENTS_MAX = 64

export const isCallDevice = (tag: unknown): tag is string => typeof tag === 'string' && DEVICE_TAG.test(tag)

export class CallsState {
  /** chat id → its running call */
  private readonly byChat = new Map<string, StoredCall>()
  private readonly byId = new Map<string, StoredCall>()
  /** The media server's address that joins answer; tests point it at their stand-in. */
  mediaUrl: string | null = null

  running(chatId: string): StoredCall | null {
    return this.byChat.get(chatId) ?? null
  }

  /** Adds a participant to the chat's call, starting the call when none runs. */
  join(chatId: string, now: number, participant: CallParticipant): StoredCall {
    let call = this.byChat.get(chatId)
    if (!call) {
      call = { id: randomUUID(), chatId, startedAt: now, participants: new Map() }
      this.byChat.set(chatId, call)
      this.byId.set(call.id, call)
    }
    call.participants.set(participant.identity, participant)
    return call
  }

  /** Ends the chat's call; answers whether one ran. */
  end(chatId: string): boolean {
    const call = this.byChat.get(chatId)
    if (!call) return false
    this.byChat.delete(chatId)
    this.byId.delete(call.id)
    return true
  }

  /**
   * The copies of a "call_key" frame that a signed-in connection sent: one per named recipient that
   * joined the same call. The sender is the identity that the connection's own session joined the
   * call with (the frame's `identity` names which of them, and is refused otherwise), never what the
   * frame claims alone; `isMember` tells whether a user still belongs to the call's chat.
   */
  relay(
    sender: { userId: string; sessionId: string },
    frame: Record<string, unknown>,
    isMember: (chatId: string, userId: string) => boolean,
  ): KeyDelivery[] {
    const { callId, chatId, identity, to, generation, key } = frame
    if (typeof callId !== 'string' || typeof identity !== 'string' || typeof key !== 'string' || !CALL_KEY.test(key)) return []
    if (typeof generation !== 'number' || !Number.isSafeInteger(generation) || generation < 0) return []
    if (!Array.isArray(to) || to.length > RECIPIENTS_MAX) return []
    const call = this.byId.get(callId)
    if (!call || (chatId !== undefined && chatId !== call.chatId)) return []
    const from = call.participants.get(identity)
    if (!from || from.userId !== sender.userId || from.sessionId !== sender.sessionId) return []
    if (!isMember(call.chatId, from.userId)) return []
    const out: KeyDelivery[] = []
    for (const name of new Set(to)) {
      const recipient = typeof name === 'string' ? call.participants.get(name) : undefined
      if (!recipient || recipient.identity === from.identity || !isMember(call.chatId, recipient.userId)) continue
      out.push({
        sessionId: recipient.sessionId,
        frame: { type: 'call_key', chatId: call.chatId, callId: call.id, from: from.identity, to: recipient.identity, generation, key },
      })
    }
    return out
  }
}
