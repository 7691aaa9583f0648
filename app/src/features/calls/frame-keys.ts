// The frame keys of a group call. One participant, the leader (the one who joined first), makes a
// fresh random key whenever the call's membership changes and sends it over the realtime connection
// to every other participant; the server only forwards it, one copy per recipient. The others check
// and install it. The numbering of keys (their generation) only moves forward, except that the
// present leader's key is always taken.
import type { ClientFrame } from '@/platform/api/contract/realtime'
import { base64url } from './identity'

/** Slots of the frame encryption's key ring: a key goes to slot generation mod 16. */
export const FRAME_KEY_RING = 16
/** A key string: 32 random bytes in base64url without padding. */
export const CALL_KEY_LENGTH = 43
/** The leader sends its current key again at most this often. */
export const RESEND_INTERVAL_MS = 20_000

/** Options of the frame key provider: one key for all, no ratcheting, failures tolerated, 16 slots. */
export const FRAME_KEY_OPTIONS = {
  sharedKey: true,
  ratchetWindowSize: 0,
  failureTolerance: -1,
  keyringSize: FRAME_KEY_RING,
} as const

const CALL_KEY = /^[A-Za-z0-9_-]{43}$/

export function isCallKey(key: unknown): key is string {
  return typeof key === 'string' && CALL_KEY.test(key)
}

export function keyIndexFor(generation: number): number {
  return generation % FRAME_KEY_RING
}

export interface CallFrameKey {
  generation: number
  index: number
  key: string
}

/**
 * A participant of the room whose identity parses, the local one included. `joinedAt` is the join
 * time in milliseconds as the media server reports it, null when it reports none: such a peer still
 * receives keys but never leads, as every observer must pick the same leader.
 */
export interface CallPeer {
  identity: string
  joinedAt: number | null
}

/** The identity of the earliest joined peer (the identity that sorts first between equal times); null for none. */
export function callKeyLeader(peers: readonly CallPeer[]): string | null {
  let best: CallPeer | null = null
  for (const p of peers) {
    if (p.joinedAt === null || !Number.isFinite(p.joinedAt)) continue
    if (!best || p.joinedAt < best.joinedAt! || (p.joinedAt === best.joinedAt && p.identity < best.identity)) best = p
  }
  return best ? best.identity : null
}

export interface KeyDelivery {
  key: CallFrameKey
  /** The recipients: every peer but this participant (possibly none). */
  to: string[]
}

/** The key numbering of one participant: what to send as leader, and which received keys to take. */
export class RelayedKeySchedule {
  current: CallFrameKey | null = null

  constructor(
    private readonly self: string,
    private readonly newKey: () => string,
  ) {}

  private others(peers: readonly CallPeer[]): string[] {
    return peers.filter((p) => p.identity !== this.self).map((p) => p.identity)
  }

  /** As leader, a fresh key of the next generation for the others; null when another peer leads. */
  membershipChanged(peers: readonly CallPeer[]): KeyDelivery | null {
    if (callKeyLeader(peers) !== this.self) return null
    const generation = this.current ? this.current.generation + 1 : 0
    this.current = { generation, index: keyIndexFor(generation), key: this.newKey() }
    return { key: this.current, to: this.others(peers) }
  }

  /** As leader with others in the call, the current key again. */
  resend(peers: readonly CallPeer[]): KeyDelivery | null {
    if (!this.current || callKeyLeader(peers) !== this.self) return null
    const to = this.others(peers)
    return to.length ? { key: this.current, to } : null
  }

  /** Whether a key from `from` is taken (it then becomes the current key). */
  received(from: string, key: CallFrameKey, peers: readonly CallPeer[]): boolean {
    if (!peers.some((p) => p.identity === from)) return false
    if (!Number.isInteger(key.generation) || key.generation < 0 || key.index !== keyIndexFor(key.generation)) return false
    if (this.current && from !== callKeyLeader(peers) && key.generation <= this.current.generation) return false
    this.current = key
    return true
  }
}

/** What the call session gives its key source. */
export interface KeySourceContext {
  chatId: string
  callId: string
  /** This participant's call identity. */
  identity: string
  send(frame: ClientFrame): unknown
  peers(): CallPeer[]
  install(key: CallFrameKey): void
  random(n: number): Uint8Array
  /** The clock of the resend interval; the page's clock by default. */
  now?: () => number
}

export interface CallKeySource {
  readonly kind: 'relayed'
  membershipChanged(peers: CallPeer[]): void
  /** Called every second by the session. */
  tick(): void
  onSocketEvent(frame: unknown): void
  dispose(): void
}

/** Keys made by the leader and relayed through the server to each other participant. */
export class RelayedCallKeys implements CallKeySource {
  readonly kind = 'relayed' as const
  private readonly schedule: RelayedKeySchedule
  private readonly now: () => number
  private lastResend: number

  constructor(private readonly ctx: KeySourceContext) {
    this.schedule = new RelayedKeySchedule(ctx.identity, () => base64url(ctx.random(32)))
    this.now = ctx.now ?? Date.now
    this.lastResend = this.now()
  }

  membershipChanged(peers: CallPeer[]): void {
    const made = this.schedule.membershipChanged(peers)
    if (!made) return
    this.ctx.install(made.key)
    this.deliver(made)
  }

  tick(): void {
    const now = this.now()
    if (now - this.lastResend < RESEND_INTERVAL_MS) return
    this.lastResend = now
    const again = this.schedule.resend(this.ctx.peers())
    if (again) this.deliver(again)
  }

  onSocketEvent(frame: unknown): void {
    if (typeof frame !== 'object' || frame === null) return
    const f = frame as Record<string, unknown>
    if (f.type !== 'call_key' || f.callId !== this.ctx.callId || f.to !== this.ctx.identity || !isCallKey(f.key)) return
    if (typeof f.from !== 'string') return
    const generation = f.generation as number
    const key: CallFrameKey = { generation, index: keyIndexFor(generation), key: f.key }
    if (this.schedule.received(f.from, key, this.ctx.peers())) this.ctx.install(key)
  }

  dispose(): void {}

  private deliver({ key, to }: KeyDelivery): void {
    if (to.length === 0) return
    const { chatId, callId, identity } = this.ctx
    this.ctx.send({ type: 'call_key', chatId, callId, identity, to, generation: key.generation, key: key.key })
  }
}

/** The key source of a call: on the desktop the keys are always relayed. */
export function callKeySource(ctx: KeySourceContext): CallKeySource {
  return new RelayedCallKeys(ctx)
}
