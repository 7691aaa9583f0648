// What a call session uses of the media room: the parts of the media library's room, participants,
// publications and tracks it reads and calls. The page makes the library's own `Room`; anything else
// with this shape can stand in for the media server where none runs.
import { Room, type E2eeRoomApi, type RoomConnectOptions, type RoomOptions } from 'livekit-client'

export interface CallTrack {
  readonly kind: string
  readonly mediaStreamTrack: { enabled: boolean; stop(): void }
  readonly isMuted: boolean
  attach(): HTMLMediaElement
  attach(element: HTMLMediaElement): HTMLMediaElement
  detach(): HTMLMediaElement[]
  detach(element: HTMLMediaElement): HTMLMediaElement
}

export interface CallLocalTrack extends CallTrack {
  /** The statistics of the track's sender, with those of the connection it is sent on. */
  getRTCStatsReport(): Promise<RTCStatsReport | undefined>
}

export interface CallPublication {
  readonly trackSid: string
  readonly source: string
  readonly kind: string
  readonly isMuted: boolean
  readonly track?: CallTrack | undefined
}

export interface CallLocalPublication extends CallPublication {
  readonly track?: CallLocalTrack | undefined
  mute(): Promise<unknown>
  unmute(): Promise<unknown>
}

export interface CallRemotePublication extends CallPublication {
  setSubscribed(subscribed: boolean): void
  setVideoQuality(quality: number): void
}

export interface CallParticipant {
  readonly identity: string
  readonly isLocal: boolean
  readonly connectionQuality: string
  getTrackPublication(source: string): CallPublication | undefined
}

export interface CallLocalParticipant extends CallParticipant {
  readonly trackPublications: Map<string, CallLocalPublication>
  getTrackPublication(source: string): CallLocalPublication | undefined
  createTracks(options: { audio?: boolean | object; video?: boolean | object }): Promise<CallLocalTrack[]>
  /** Publishes a track that `createTracks` made (the library also takes other kinds of track). */
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- the library's parameter is a union this interface does not name
  publishTrack(track: any): Promise<unknown>
}

export interface CallRemoteParticipant extends CallParticipant {
  readonly trackPublications: Map<string, CallRemotePublication>
  getTrackPublication(source: string): CallRemotePublication | undefined
}

export interface CallRoom {
  readonly localParticipant: CallLocalParticipant
  readonly remoteParticipants: Map<string, CallRemoteParticipant>
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- the media library's listeners take event-specific arguments
  on(event: string, listener: (...args: any[]) => void): unknown
  setE2EEEnabled(enabled: boolean): Promise<void>
  connect(url: string, token: string, options?: RoomConnectOptions): Promise<void>
  disconnect(): Promise<void>
}

export type MakeRoom = (options: RoomOptions) => CallRoom

/** The media library's room. */
export const makeLibraryRoom: MakeRoom = (options) => {
  const room: Room & E2eeRoomApi = new Room(options) as Room & E2eeRoomApi
  return room
}
