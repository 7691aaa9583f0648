// A media room over `FakeMedia` in place of the media library's, with the same events and the members
// the call session uses. It records what the session asked of it (the room options, end-to-end
// encryption, subscriptions, video qualities) for the tests to check. Browser-safe: no node modules.
import type { MediaEvent, MediaSink, ParticipantInfo, TrackInfo } from './fake-media'
import { tokenClaims } from './fake-media'

/** How a room reaches the media server: an operation, and the sink for the server's events. */
export type MediaPort = (op: string, args: Record<string, unknown>, sink: MediaSink) => Promise<unknown>

/** The media of a track: a plain stand-in, or a real one in a browser. */
export type MediaTrackMaker = (kind: string, identity: string) => { enabled: boolean; stop(): void }

const plainTrack: MediaTrackMaker = () => {
  const t = { enabled: true, stopped: false, stop: () => void (t.stopped = true) }
  return t
}

class Emitter {
  private readonly handlers = new Map<string, ((...args: any[]) => void)[]>()
  on(event: string, listener: (...args: any[]) => void): this {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), listener])
    return this
  }
  emit(event: string, ...args: unknown[]): void {
    for (const h of this.handlers.get(event) ?? []) h(...args)
  }
}

let sids = 0

class FakeTrack {
  isMuted = false
  readonly attached: unknown[] = []
  constructor(
    readonly kind: string,
    readonly mediaStreamTrack: { enabled: boolean; stop(): void },
    private readonly stats: () => number | null = () => null,
  ) {}
  attach(element?: HTMLMediaElement): HTMLMediaElement {
    const el =
      element ??
      (typeof document !== 'undefined' ? document.createElement(this.kind === 'audio' ? 'audio' : 'video') : ({} as HTMLMediaElement))
    if (typeof MediaStream !== 'undefined' && this.mediaStreamTrack instanceof MediaStreamTrack) {
      el.srcObject = new MediaStream([this.mediaStreamTrack])
      void el.play?.().catch(() => {})
    }
    this.attached.push(el)
    return el
  }
  detach(element?: HTMLMediaElement): any {
    const gone = element ? [element] : this.attached.splice(0)
    if (element) this.attached.splice(this.attached.indexOf(element), 1)
    for (const el of gone) if (el && 'srcObject' in (el as object)) (el as HTMLMediaElement).srcObject = null
    return element ?? gone
  }
  async getRTCStatsReport(): Promise<RTCStatsReport | undefined> {
    const bps = this.stats()
    const entries: [string, Record<string, unknown>][] = [
      ['T01', { id: 'T01', type: 'transport', selectedCandidatePairId: 'CP1' }],
      ['CP0', { id: 'CP0', type: 'candidate-pair', nominated: false, availableOutgoingBitrate: 1 }],
      ['CP1', { id: 'CP1', type: 'candidate-pair', nominated: true, ...(bps === null ? {} : { availableOutgoingBitrate: bps }) }],
    ]
    return new Map(entries) as unknown as RTCStatsReport
  }
}

class FakePublication {
  isSubscribed = true
  /** Every setSubscribed and setVideoQuality call, in order. */
  readonly asked: string[] = []
  constructor(
    readonly trackSid: string,
    readonly source: string,
    readonly kind: string,
    public track: FakeTrack | undefined,
    private readonly room: FakeRoom | null,
    private readonly participant: FakeParticipant,
  ) {}
  get isMuted(): boolean {
    return this.track?.isMuted ?? this.muted
  }
  muted = false
  async mute(): Promise<unknown> {
    return this.setMuted(true)
  }
  async unmute(): Promise<unknown> {
    return this.setMuted(false)
  }
  private async setMuted(muted: boolean) {
    if (this.track) this.track.isMuted = muted
    this.muted = muted
    await this.room?.port('mute', { identity: this.participant.identity, sid: this.trackSid, muted })
    this.room?.emit(muted ? 'trackMuted' : 'trackUnmuted', this, this.participant)
    return this.track
  }
  setSubscribed(on: boolean): void {
    this.asked.push(`subscribed ${on}`)
    if (on === this.isSubscribed) return
    this.isSubscribed = on
    const track = this.track
    if (!on) {
      this.track = undefined
      if (track) this.room?.emit('trackUnsubscribed', track, this, this.participant)
    } else {
      this.room?.subscribe(this.participant, this)
    }
  }
  setVideoQuality(quality: number): void {
    this.asked.push(`quality ${quality}`)
  }
}

class FakeParticipant {
  readonly trackPublications = new Map<string, FakePublication>()
  connectionQuality = 'unknown'
  participantInfo: { joinedAt: bigint; joinedAtMs: bigint } | undefined
  constructor(
    public identity: string,
    readonly isLocal: boolean,
  ) {}
  getTrackPublication(source: string): FakePublication | undefined {
    return [...this.trackPublications.values()].find((p) => p.source === source)
  }
  setJoinTime(ms: number | null): void {
    this.participantInfo = ms === null ? undefined : { joinedAt: BigInt(Math.floor(ms / 1000)), joinedAtMs: BigInt(ms) }
  }
}

class FakeLocalParticipant extends FakeParticipant {
  bitrate: number | null = null
  constructor(private readonly room: FakeRoom) {
    super('', true)
  }
  async createTracks(options: { audio?: unknown; video?: unknown }): Promise<FakeTrack[]> {
    const kinds = [options.audio ? 'audio' : null, options.video ? 'video' : null].filter((k): k is string => k !== null)
    for (const kind of kinds) if (this.room.refuse.has(kind)) throw new Error(`no ${kind} device`)
    return kinds.map((kind) => new FakeTrack(kind, this.room.makeTrack(kind, this.identity), () => this.bitrate))
  }
  async publishTrack(track: FakeTrack): Promise<FakePublication> {
    const source = track.kind === 'audio' ? 'microphone' : 'camera'
    const pub = new FakePublication(`TR_${++sids}`, source, track.kind, track, this.room, this)
    this.room.published.push({ source, enabledAtPublish: track.mediaStreamTrack.enabled })
    this.trackPublications.set(pub.trackSid, pub)
    await this.room.port('publish', {
      identity: this.identity,
      source,
      track: { sid: pub.trackSid, source, kind: track.kind, muted: false },
    })
    this.room.emit('localTrackPublished', pub, this)
    return pub
  }
}

export class FakeRoom extends Emitter {
  readonly localParticipant: FakeLocalParticipant
  readonly remoteParticipants = new Map<string, FakeParticipant>()
  e2eeEnabled = false
  connected = false
  disconnects = 0
  /** Media kinds whose device cannot be opened. */
  readonly refuse = new Set<string>()
  /** What was published, and whether its media was enabled at that moment. */
  readonly published: { source: string; enabledAtPublish: boolean }[] = []
  /** The key ring slots the frame encryption's key provider was given keys for, in order. */
  readonly keySlots: number[] = []
  private readonly sink: MediaSink = (event) => this.onMedia(event)

  constructor(
    readonly options: Record<string, any>,
    private readonly media: MediaPort,
    readonly makeTrack: MediaTrackMaker = plainTrack,
  ) {
    super()
    this.localParticipant = new FakeLocalParticipant(this)
    // The library's room hands the key provider's keys to its encryption worker; this one notes them.
    options.e2ee?.keyProvider?.on?.('setKey', (info: { keyIndex?: number }) => this.keySlots.push(info.keyIndex ?? -1))
  }

  port(op: string, args: Record<string, unknown>): Promise<unknown> {
    return this.media(op, args, this.sink)
  }

  async setE2EEEnabled(on: boolean): Promise<void> {
    this.e2eeEnabled = on
  }

  async connect(_url: string, token: string): Promise<void> {
    const { room, identity } = tokenClaims(token)
    this.localParticipant.identity = identity
    const joined = (await this.port('join', { room, identity })) as { joinedAtMs: number | null; participants: ParticipantInfo[] }
    if (this.disconnects > 0) {
      // Left while joining: the server forgets the connection it was setting up.
      await this.port('leave', { identity })
      throw Object.assign(new Error('client initiated disconnect'), { code: 14 })
    }
    this.localParticipant.setJoinTime(joined.joinedAtMs)
    this.connected = true
    for (const p of joined.participants) this.addRemote(p, false)
    // The others learn about this participant once its connection is set up; its subscriptions
    // to what they publish arrive after the connection, as the library's do.
    queueMicrotask(() => {
      for (const p of this.remoteParticipants.values()) for (const pub of p.trackPublications.values()) this.subscribe(p, pub)
      void this.port('ready', { identity })
    })
  }

  async disconnect(): Promise<void> {
    this.disconnects++
    const was = this.connected
    this.connected = false
    for (const pub of this.localParticipant.trackPublications.values()) pub.track?.mediaStreamTrack.stop()
    if (this.localParticipant.identity) await this.port('leave', { identity: this.localParticipant.identity })
    if (was) this.emit('disconnected')
  }

  subscribe(participant: FakeParticipant, pub: FakePublication): void {
    if (!this.connected || !pub.isSubscribed) return
    pub.track = new FakeTrack(pub.kind, this.makeTrack(pub.kind, participant.identity))
    pub.track.isMuted = pub.muted
    this.emit('trackSubscribed', pub.track, pub, participant)
  }

  private addRemote(info: ParticipantInfo, announce: boolean): FakeParticipant {
    const p = new FakeParticipant(info.identity, false)
    p.setJoinTime(info.joinedAtMs)
    for (const t of info.tracks) this.addPublication(p, t)
    this.remoteParticipants.set(p.identity, p)
    if (announce) {
      this.emit('participantConnected', p)
      for (const pub of p.trackPublications.values()) this.subscribe(p, pub)
    }
    return p
  }

  private addPublication(p: FakeParticipant, t: TrackInfo): FakePublication {
    const pub = new FakePublication(t.sid, t.source, t.kind, undefined, this, p)
    pub.muted = t.muted
    p.trackPublications.set(t.sid, pub)
    return pub
  }

  private onMedia(event: MediaEvent): void {
    if (!this.connected) return
    switch (event.type) {
      case 'participantConnected':
        this.addRemote(event.participant, true)
        return
      case 'participantDisconnected': {
        const p = this.remoteParticipants.get(event.identity)
        if (!p) return
        for (const pub of p.trackPublications.values()) if (pub.track) this.emit('trackUnsubscribed', pub.track, pub, p)
        this.remoteParticipants.delete(event.identity)
        this.emit('participantDisconnected', p)
        return
      }
      case 'trackPublished': {
        const p = this.remoteParticipants.get(event.identity)
        if (!p) return
        this.subscribe(p, this.addPublication(p, event.track))
        return
      }
      case 'trackMuted': {
        const p = this.remoteParticipants.get(event.identity)
        const pub = p?.trackPublications.get(event.sid)
        if (!p || !pub) return
        pub.muted = event.muted
        if (pub.track) pub.track.isMuted = event.muted
        this.emit(event.muted ? 'trackMuted' : 'trackUnmuted', pub, p)
        return
      }
      case 'activeSpeakers': {
        const all = [this.localParticipant, ...this.remoteParticipants.values()]
        this.emit(
          'activeSpeakersChanged',
          event.identities.map((id) => all.find((p) => p.identity === id) ?? new FakeParticipant(id, false)),
        )
        return
      }
      case 'quality':
        this.localParticipant.connectionQuality = event.quality
        return
      case 'bitrate':
        this.localParticipant.bitrate = event.bps
        return
      case 'encryption': {
        const p = event.identity === null ? undefined : this.remoteParticipants.get(event.identity)
        this.emit('participantEncryptionStatusChanged', event.encrypted, p)
        return
      }
      case 'reconnecting':
        this.emit('reconnecting')
        return
      case 'reconnected':
        this.emit('reconnected')
        return
      case 'disconnected':
        this.connected = false
        this.emit('disconnected')
        return
    }
  }
}
