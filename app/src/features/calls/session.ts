// One group call of the page: joining through the server, the media room with its frame encryption,
// the frame keys, publishing the user's microphone and camera once the first key is in, the tiles and
// the recent speakers, and the two policies that pause video on a weak connection.
import { RoomEvent, Track, VideoQuality } from 'livekit-client'
import type { GroupCallJoin, GroupCallMedia } from '@/platform/api/contract/calls'
import type { ClientFrame } from '@/platform/api/contract/realtime'
import { callKeySource, type CallFrameKey, type CallKeySource, type CallPeer } from './frame-keys'
import { frameEncryption as libraryFrameEncryption, type FrameEncryption } from './frame-encryption'
import { parseCallIdentity } from './identity'
import { groupRoomOptions } from './media-settings'
import { downlinkFallback, VideoPolicy } from './policy'
import {
  makeLibraryRoom,
  type CallLocalTrack,
  type CallParticipant,
  type CallPublication,
  type CallRemotePublication,
  type CallRoom,
  type MakeRoom,
} from './room'

export type CallStatus = 'joining' | 'securing' | 'live' | 'reconnecting' | 'ended' | 'failed'

export interface CallTile {
  participant: CallParticipant
  identity: string
  /** The user id of the identity, else the identity itself. */
  userId: string
  isLocal: boolean
  /** The camera publication when it has a track and is not muted. */
  video: CallPublication | null
  micOn: boolean
  cameraOn: boolean
  speaking: boolean
  encrypted: boolean
}

export interface GroupCallView {
  status: CallStatus
  error: string | null
  /** The local participant first, then the others in the room's order. */
  tiles: CallTile[]
  /** Identities, most recent first, at most 20. */
  recentSpeakers: string[]
  micOn: boolean
  cameraOn: boolean
  canPublish: boolean
  /** Video paused by the uplink policy, by the downlink fall-back, or by the user's choice. */
  audioOnly: { uplink: boolean; downlink: boolean; chosen: boolean }
  keySource: string | null
  keyGeneration: number | null
  self: string | null
}

export interface CallClock {
  now(): number
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
  setInterval(fn: () => void, ms: number): unknown
  clearInterval(handle: unknown): void
}

export interface GroupCallDeps {
  chatId: string
  lowData: boolean
  random(n: number): Uint8Array
  /** The realtime connection's send. */
  send(frame: ClientFrame): unknown
  /** Joins the chat's call on the server ("POST /chats/{id}/call"). */
  join(media: GroupCallMedia): Promise<GroupCallJoin>
  /** The media room; the media library's by default. */
  makeRoom?: MakeRoom
  /** The frame encryption; the media library's by default. */
  frameEncryption?: () => FrameEncryption | null
  clock?: CallClock
  /** The page's call slot; tests give each simulated page its own. */
  slot?: CallSlot
}

const RECENT_SPEAKERS = 20
/** Tracks are published disabled and enabled this long after the last publication. */
const ENABLE_AFTER_MS = 200
const TICK_MS = 1000

const pageClock: CallClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
}

const initialView: GroupCallView = {
  status: 'joining',
  error: null,
  tiles: [],
  recentSpeakers: [],
  micOn: false,
  cameraOn: false,
  canPublish: false,
  audioOnly: { uplink: false, downlink: false, chosen: false },
  keySource: null,
  keyGeneration: null,
  self: null,
}

/** Where a page keeps its running call: a page takes part in one call at a time. */
export class CallSlot {
  current: GroupCallSession | null = null
}
const pageSlot = new CallSlot()

/** The join time the media server reports for a participant, in milliseconds; null when it reports none. */
export function joinTimeOf(participant: unknown): number | null {
  const info = (participant as { participantInfo?: { joinedAt?: bigint | number; joinedAtMs?: bigint | number } }).participantInfo
  const ms = Number(info?.joinedAtMs ?? 0)
  if (ms > 0) return ms
  const seconds = Number(info?.joinedAt ?? 0)
  return seconds > 0 ? seconds * 1000 : null
}

/** `availableOutgoingBitrate` of the connection's nominated candidate pair in a statistics report. */
export function outgoingBitrateOf(report: RTCStatsReport | undefined): number | undefined {
  if (!report) return undefined
  let selected: string | undefined
  for (const s of report.values())
    if (s.type === 'transport' && typeof s.selectedCandidatePairId === 'string') selected = s.selectedCandidatePairId
  const pairs = [...report.values()].filter((s) => s.type === 'candidate-pair' && (selected ? s.id === selected : s.nominated === true))
  const bps = pairs[0]?.availableOutgoingBitrate
  return typeof bps === 'number' ? bps : undefined
}

export class GroupCallSession {
  private view: GroupCallView = initialView
  private readonly listeners = new Set<() => void>()
  private readonly clock: CallClock
  private started = false
  private left = false
  private room: CallRoom | null = null
  private encryption: FrameEncryption | null = null
  private keys: CallKeySource | null = null
  private timer: unknown = null
  private enableTimer: unknown = null
  private readonly toEnable: CallLocalTrack[] = []
  private keyInstalled = false
  private wantCamera = false
  private readonly speaking = new Set<string>()
  private readonly encrypted = new Set<string>()
  private readonly uplink = new VideoPolicy()
  private readonly downlink = downlinkFallback()

  constructor(private readonly deps: GroupCallDeps) {
    this.clock = deps.clock ?? pageClock
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  getView = (): GroupCallView => this.view

  private update(patch: Partial<GroupCallView>): void {
    this.view = { ...this.view, ...patch }
    for (const l of [...this.listeners]) l()
  }

  /** Joins the call and connects its room. Starting a call while the page is in another leaves that one. */
  async start(media: GroupCallMedia = 'video'): Promise<void> {
    if (this.started || this.left) return
    this.started = true
    const slot = this.deps.slot ?? pageSlot
    if (slot.current && slot.current !== this) void slot.current.leave()
    slot.current = this
    try {
      const encryption = (this.deps.frameEncryption ?? libraryFrameEncryption)()
      if (!encryption) return this.fail('call_unsupported')
      this.encryption = encryption
      const joined = await this.deps.join(media)
      if (this.left) return
      this.wantCamera = media === 'video' && joined.canPublish && !this.deps.lowData
      this.update({ canPublish: joined.canPublish, self: joined.identity, status: 'securing' })

      const room = (this.deps.makeRoom ?? makeLibraryRoom)(groupRoomOptions(this.deps.lowData, encryption.e2ee))
      this.room = room
      this.attach(room)
      await room.setE2EEEnabled(true)
      if (this.left) return
      this.keys = callKeySource({
        chatId: this.deps.chatId,
        callId: joined.call.id,
        identity: joined.identity,
        send: this.deps.send,
        peers: () => this.peers(),
        install: (key) => this.install(key),
        random: this.deps.random,
        now: () => this.clock.now(),
      })
      this.update({ keySource: this.keys.kind })

      await room.connect(joined.url, joined.token, { autoSubscribe: true })
      if (this.left) {
        await room.disconnect().catch(() => {})
        return
      }
      this.keys.membershipChanged(this.peers())
      this.redraw()
      this.timer = this.clock.setInterval(() => void this.tick(), TICK_MS)
    } catch (err) {
      if (this.left) return
      const code = (err as { code?: unknown } | null)?.code
      this.fail(typeof code === 'string' ? code : 'call_failed')
    }
  }

  private fail(code: string): void {
    this.update({ status: 'failed', error: code })
    void this.leave()
  }

  /** Ends this page's part in the call; runs once. */
  async leave(): Promise<void> {
    if (this.left) return
    this.left = true
    const slot = this.deps.slot ?? pageSlot
    if (slot.current === this) slot.current = null
    if (this.timer !== null) this.clock.clearInterval(this.timer)
    if (this.enableTimer !== null) this.clock.clearTimeout(this.enableTimer)
    this.keys?.dispose()
    const room = this.room
    if (room) {
      const own = [...room.localParticipant.trackPublications.values()]
      // Microphone and camera go quiet at once; the others hear the end of what was said.
      for (const p of own) if (p.track) p.track.mediaStreamTrack.enabled = false
      for (const track of this.toEnable) track.mediaStreamTrack.enabled = false
      for (const p of room.remoteParticipants.values()) {
        for (const pub of p.trackPublications.values()) if (pub.kind === Track.Kind.Audio) pub.track?.detach()
      }
      if (own.length) await new Promise<void>((resolve) => this.clock.setTimeout(resolve, ENABLE_AFTER_MS))
      await room.disconnect().catch(() => {})
    }
    this.encryption?.dispose()
    if (this.view.status !== 'failed') this.update({ status: 'ended' })
  }

  onSocketEvent = (frame: unknown): void => {
    if (!this.left) this.keys?.onSocketEvent(frame)
  }

  async toggleMic(): Promise<void> {
    const room = this.room
    if (!room || this.left || !this.view.canPublish) return
    const pub = room.localParticipant.getTrackPublication(Track.Source.Microphone)
    if (pub?.track) await (pub.isMuted ? pub.unmute() : pub.mute()).catch(() => {})
    else await this.publishTracks(true, false)
    this.redraw()
  }

  async toggleCamera(): Promise<void> {
    const room = this.room
    if (!room || this.left || !this.view.canPublish) return
    const on = this.view.cameraOn
    this.wantCamera = !on
    const pub = room.localParticipant.getTrackPublication(Track.Source.Camera)
    if (pub?.track) await (on ? pub.mute() : pub.unmute()).catch(() => {})
    else if (!on) await this.publishTracks(false, true)
    this.redraw()
  }

  setAudioOnly(on: boolean): void {
    if (this.left) return
    this.update({ audioOnly: { ...this.view.audioOnly, chosen: on } })
    this.applyVideoRules()
  }

  /** The participants that take part in the keys: those whose identity parses, this page included. */
  private peers(): CallPeer[] {
    const room = this.room
    if (!room) return []
    const out: CallPeer[] = []
    for (const p of [room.localParticipant, ...room.remoteParticipants.values()]) {
      if (parseCallIdentity(p.identity)) out.push({ identity: p.identity, joinedAt: joinTimeOf(p) })
    }
    return out
  }

  private install(key: CallFrameKey): void {
    const encryption = this.encryption
    if (this.left || !encryption) return
    const set = encryption.setFrameKey(key)
    const first = !this.keyInstalled
    this.keyInstalled = true
    this.update({ keyGeneration: key.generation, ...(this.view.status === 'securing' ? { status: 'live' as const } : {}) })
    // Nothing is sent before there is a key to encrypt it with.
    if (first && this.view.canPublish) {
      set.then(
        () => this.publishTracks(true, this.wantCamera),
        () => {},
      )
    } else set.catch(() => {})
  }

  /** Publishes new tracks disabled, and enables them shortly after the last publication. */
  private async publishTracks(audio: boolean, video: boolean): Promise<void> {
    const room = this.room
    if (!room || this.left) return
    const local = room.localParticipant
    const made: CallLocalTrack[] = []
    // One at a time: a camera that cannot be opened leaves the microphone working.
    for (const kind of [audio ? 'audio' : null, video ? 'video' : null]) {
      if (!kind) continue
      try {
        made.push(...(await local.createTracks(kind === 'audio' ? { audio: true, video: false } : { audio: false, video: true })))
      } catch {
        // no device or no permission: that medium stays off
      }
    }
    for (const track of made) {
      if (this.left) {
        track.mediaStreamTrack.stop()
        continue
      }
      track.mediaStreamTrack.enabled = false
      try {
        await local.publishTrack(track)
      } catch {
        continue
      }
      this.toEnable.push(track)
      if (this.enableTimer !== null) this.clock.clearTimeout(this.enableTimer)
      this.enableTimer = this.clock.setTimeout(() => {
        this.enableTimer = null
        if (this.left) return
        for (const t of this.toEnable.splice(0)) t.mediaStreamTrack.enabled = true
      }, ENABLE_AFTER_MS)
    }
    this.redraw()
  }

  private attach(room: CallRoom): void {
    const membership = () => {
      if (this.left) return
      this.keys?.membershipChanged(this.peers())
      this.redraw()
    }
    room.on(RoomEvent.ParticipantConnected, membership)
    room.on(RoomEvent.ParticipantDisconnected, (p: CallParticipant) => {
      this.speaking.delete(p.identity)
      this.encrypted.delete(p.identity)
      membership()
    })
    room.on(RoomEvent.TrackSubscribed, (track: CallPublication['track'], pub: CallRemotePublication) => {
      if (this.left || !track) return
      if (track.kind === Track.Kind.Audio) track.attach()
      else if (pub.source === Track.Source.Camera || track.kind === Track.Kind.Video) {
        const { downlink, chosen } = this.view.audioOnly
        if (downlink || chosen) pub.setSubscribed(false)
        else if (this.deps.lowData) pub.setVideoQuality(VideoQuality.LOW)
      }
      this.redraw()
    })
    room.on(RoomEvent.TrackUnsubscribed, (track: CallPublication['track']) => {
      if (track?.kind === Track.Kind.Audio) track.detach()
      this.redraw()
    })
    for (const event of [RoomEvent.TrackMuted, RoomEvent.TrackUnmuted, RoomEvent.LocalTrackPublished, RoomEvent.LocalTrackUnpublished]) {
      room.on(event, () => this.redraw())
    }
    room.on(RoomEvent.ActiveSpeakersChanged, (speakers: CallParticipant[]) => {
      if (this.left) return
      const now = speakers.map((s) => s.identity)
      this.speaking.clear()
      for (const id of now) this.speaking.add(id)
      const recentSpeakers = [...now, ...this.view.recentSpeakers.filter((id) => !this.speaking.has(id))].slice(0, RECENT_SPEAKERS)
      this.update({ recentSpeakers })
      this.redraw()
    })
    room.on(RoomEvent.ParticipantEncryptionStatusChanged, (encrypted: boolean, participant?: CallParticipant) => {
      const identity = (participant ?? room.localParticipant).identity
      if (encrypted) this.encrypted.add(identity)
      else this.encrypted.delete(identity)
      this.redraw()
    })
    room.on(RoomEvent.Reconnecting, () => {
      if (!this.left) this.update({ status: 'reconnecting' })
    })
    room.on(RoomEvent.Reconnected, () => {
      if (!this.left) this.update({ status: this.keyInstalled ? 'live' : 'securing' })
    })
    room.on(RoomEvent.Disconnected, () => {
      if (this.view.status !== 'failed' && this.view.status !== 'ended') this.update({ status: 'ended' })
      void this.leave()
    })
  }

  /** The outgoing bitrate the connection allows, read whether or not the camera is muted. */
  private async outgoingBitrate(): Promise<number | undefined> {
    const local = this.room?.localParticipant
    for (const source of [Track.Source.Camera, Track.Source.Microphone]) {
      const track = local?.getTrackPublication(source)?.track
      if (!track) continue
      try {
        const bps = outgoingBitrateOf(await track.getRTCStatsReport())
        if (bps !== undefined) return bps
      } catch {
        // statistics are best effort
      }
    }
    return undefined
  }

  private async tick(): Promise<void> {
    const room = this.room
    if (this.left || !room) return
    this.keys?.tick()
    // The uplink policy decides about the camera: it is fed only while a camera is published, muted or not.
    const camera = room.localParticipant.getTrackPublication(Track.Source.Camera)
    const bps = camera?.track ? await this.outgoingBitrate() : undefined
    if (this.left) return
    const now = this.clock.now()
    this.uplink.sample(now, bps)
    const uplink = !this.uplink.decision.send
    const downlink = this.downlink(now, room.localParticipant.connectionQuality) === 'down'
    const was = this.view.audioOnly
    if (uplink === was.uplink && downlink === was.downlink) return
    this.update({ audioOnly: { ...was, uplink, downlink } })
    this.applyVideoRules()
  }

  private applyVideoRules(): void {
    const room = this.room
    if (!room || this.left) return
    const { uplink, downlink, chosen } = this.view.audioOnly
    const camera = room.localParticipant.getTrackPublication(Track.Source.Camera)
    if (camera?.track && this.wantCamera) {
      if ((uplink || chosen) && !camera.isMuted) void camera.mute().catch(() => {})
      else if (!uplink && !chosen && camera.isMuted) void camera.unmute().catch(() => {})
    }
    for (const p of room.remoteParticipants.values()) {
      for (const pub of p.trackPublications.values()) if (pub.source === Track.Source.Camera) pub.setSubscribed(!downlink && !chosen)
    }
    this.redraw()
  }

  private redraw(): void {
    const room = this.room
    if (!room || this.left) return
    const local = room.localParticipant
    const tiles = [local, ...room.remoteParticipants.values()].map((p): CallTile => {
      const camera = p.getTrackPublication(Track.Source.Camera)
      const mic = p.getTrackPublication(Track.Source.Microphone)
      return {
        participant: p,
        identity: p.identity,
        userId: parseCallIdentity(p.identity)?.userId ?? p.identity,
        isLocal: p === local,
        video: camera?.track && !camera.isMuted ? camera : null,
        micOn: !!mic && !mic.isMuted,
        cameraOn: !!camera && !camera.isMuted,
        speaking: this.speaking.has(p.identity),
        encrypted: this.encrypted.has(p.identity),
      }
    })
    this.update({ tiles, micOn: tiles[0]!.micOn, cameraOn: tiles[0]!.cameraOn })
  }
}
