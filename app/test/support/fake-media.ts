// A stand-in for the media server of group calls (none runs on test machines): rooms of participants
// with their published tracks, and the test's hand on what a real server measures and decides (who
// speaks, connection quality, the outgoing bitrate, reconnects, dropped connections). Pages reach it
// through `FakeRoom` (fake-room.ts), in the same process or from a browser through an exposed function.

export interface TrackInfo {
  sid: string
  source: string
  kind: string
  muted: boolean
}

export interface ParticipantInfo {
  identity: string
  /** null: the server reports no join time for this participant. */
  joinedAtMs: number | null
  tracks: TrackInfo[]
}

export type MediaEvent =
  | { type: 'participantConnected'; participant: ParticipantInfo }
  | { type: 'participantDisconnected'; identity: string }
  | { type: 'trackPublished'; identity: string; track: TrackInfo }
  | { type: 'trackMuted'; identity: string; sid: string; muted: boolean }
  | { type: 'activeSpeakers'; identities: string[] }
  | { type: 'quality'; quality: string }
  | { type: 'bitrate'; bps: number | null }
  | { type: 'encryption'; identity: string | null; encrypted: boolean }
  | { type: 'reconnecting' }
  | { type: 'reconnected' }
  | { type: 'disconnected' }

export type MediaSink = (event: MediaEvent) => void

/** The claims of a room token as the test server writes them: base64url JSON before the signature. */
export function tokenClaims(token: string): { room: string; identity: string; canPublish: boolean } {
  const part = token.split('.')[0] ?? ''
  const json =
    typeof Buffer !== 'undefined'
      ? Buffer.from(part, 'base64url').toString('utf8')
      : new TextDecoder().decode(Uint8Array.from(atob(part.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0)))
  return JSON.parse(json)
}

/** A token of the same form, for tests that join without the test server. */
export function fakeToken(room: string, identity: string, canPublish = true): string {
  return `${Buffer.from(JSON.stringify({ room, identity, canPublish })).toString('base64url')}.sig`
}

interface Member {
  identity: string
  room: string
  joinedAtMs: number | null
  tracks: Map<string, TrackInfo>
  sink: MediaSink
  /** Its connection is set up: the others have been told about it. */
  ready: boolean
}

export class FakeMedia {
  private readonly members = new Map<string, Member>()
  /** Every operation the rooms asked for, in order ("join A", "publish A camera", "leave A"). */
  readonly log: string[] = []
  /** The clock of join times. */
  now: () => number = () => Date.now()
  /** Identities whose join time the server does not report. */
  readonly withoutJoinTime = new Set<string>()
  /** Identities whose connection cannot be set up. */
  readonly failJoins = new Set<string>()
  private gate: { promise: Promise<void>; open: () => void } | null = null
  private readonly waiters = new Set<() => void>()

  /** Joins wait until `openJoins` (a join in flight while the page leaves). */
  holdJoins(): void {
    let open = () => {}
    const promise = new Promise<void>((resolve) => (open = resolve))
    this.gate = { promise, open }
  }

  openJoins(): void {
    this.gate?.open()
    this.gate = null
  }

  /** Answers a room's operation. */
  async call(op: string, args: Record<string, unknown>, sink: MediaSink): Promise<unknown> {
    const identity = String(args.identity)
    this.log.push(`${op} ${identity}${args.source ? ` ${args.source}` : ''}`)
    this.changed()
    switch (op) {
      case 'join': {
        if (this.gate) await this.gate.promise
        if (this.failJoins.has(identity)) throw new Error('could not establish the signal connection')
        const room = String(args.room)
        const member: Member = {
          identity,
          room,
          joinedAtMs: this.withoutJoinTime.has(identity) ? null : this.now(),
          tracks: new Map(),
          sink,
          ready: false,
        }
        const others = this.inRoom(room).filter((m) => m.ready && m.identity !== identity)
        this.members.set(identity, member)
        return { joinedAtMs: member.joinedAtMs, participants: others.map(info) }
      }
      case 'ready': {
        const m = this.members.get(identity)
        if (!m || m.ready) return null
        m.ready = true
        this.tell(m, { type: 'participantConnected', participant: info(m) })
        return null
      }
      case 'publish': {
        const m = this.members.get(identity)
        const track = args.track as TrackInfo
        if (!m) return null
        m.tracks.set(track.sid, track)
        if (m.ready) this.tell(m, { type: 'trackPublished', identity, track })
        return null
      }
      case 'mute': {
        const m = this.members.get(identity)
        const t = m?.tracks.get(String(args.sid))
        if (!m || !t) return null
        t.muted = args.muted === true
        this.tell(m, { type: 'trackMuted', identity, sid: t.sid, muted: t.muted })
        return null
      }
      case 'leave': {
        const m = this.members.get(identity)
        if (!m) return null
        this.members.delete(identity)
        if (m.ready) this.tell(m, { type: 'participantDisconnected', identity })
        return null
      }
      default:
        throw new Error(`unknown media operation ${op}`)
    }
  }

  /** A participant with no page behind it (its tracks are the room's canvases), already connected. */
  addParticipant(room: string, identity: string, tracks: { source: string; muted?: boolean }[]): void {
    const member: Member = { identity, room, joinedAtMs: this.now(), tracks: new Map(), sink: () => {}, ready: true }
    for (const t of tracks) {
      const sid = `TR_${identity}_${t.source}`
      member.tracks.set(sid, { sid, source: t.source, kind: t.source === 'microphone' ? 'audio' : 'video', muted: t.muted === true })
    }
    this.members.set(identity, member)
    this.tell(member, { type: 'participantConnected', participant: info(member) })
    this.changed()
  }

  /** The room an identity is in, if any. */
  roomOf(identity: string): string | null {
    return this.members.get(identity)?.room ?? null
  }

  /** The identities in a room, in join order. */
  room(room: string): string[] {
    return this.inRoom(room).map((m) => m.identity)
  }

  /** The tracks an identity published. */
  tracks(identity: string): TrackInfo[] {
    return [...(this.members.get(identity)?.tracks.values() ?? [])]
  }

  speakers(room: string, identities: string[]): void {
    for (const m of this.inRoom(room)) m.sink({ type: 'activeSpeakers', identities })
  }

  quality(identity: string, quality: string): void {
    this.members.get(identity)?.sink({ type: 'quality', quality })
  }

  bitrate(identity: string, bps: number | null): void {
    this.members.get(identity)?.sink({ type: 'bitrate', bps })
  }

  encryption(identity: string, of: string | null, encrypted: boolean): void {
    this.members.get(identity)?.sink({ type: 'encryption', identity: of, encrypted })
  }

  reconnecting(identity: string): void {
    this.members.get(identity)?.sink({ type: 'reconnecting' })
  }

  reconnected(identity: string): void {
    this.members.get(identity)?.sink({ type: 'reconnected' })
  }

  /** The server drops a participant: it is told and the others see it leave. */
  drop(identity: string): void {
    const m = this.members.get(identity)
    if (!m) return
    this.members.delete(identity)
    m.sink({ type: 'disconnected' })
    if (m.ready) this.tell(m, { type: 'participantDisconnected', identity })
  }

  /** Resolves when `check` holds, re-checked after every operation. */
  until(check: () => boolean): Promise<void> {
    if (check()) return Promise.resolve()
    return new Promise((resolve) => {
      const waiter = () => {
        if (!check()) return
        this.waiters.delete(waiter)
        resolve()
      }
      this.waiters.add(waiter)
    })
  }

  private changed(): void {
    queueMicrotask(() => {
      for (const w of [...this.waiters]) w()
    })
  }

  private inRoom(room: string): Member[] {
    return [...this.members.values()].filter((m) => m.room === room)
  }

  private tell(from: Member, event: MediaEvent): void {
    for (const m of this.inRoom(from.room)) if (m !== from && m.ready) m.sink(event)
  }
}

function info(m: Member): ParticipantInfo {
  return { identity: m.identity, joinedAtMs: m.joinedAtMs, tracks: [...m.tracks.values()].map((t) => ({ ...t })) }
}
