// The media settings of a group call, normal and in low-data mode.
import { VideoPreset, type E2EEOptions, type RoomOptions } from 'livekit-client'

/** The three video layers: 320 x 180, 640 x 360 and 1280 x 720. */
export const GROUP_VIDEO_LAYERS = [
  new VideoPreset(320, 180, 150_000, 15),
  new VideoPreset(640, 360, 500_000, 20),
  new VideoPreset(1280, 720, 1_200_000, 24),
] as const

export function groupAudioBitrate(lowData: boolean): number {
  return lowData ? 16_000 : 32_000
}

/** The room's options: capture, encodings and simulcast layers by mode, and the frame encryption. */
export function groupRoomOptions(lowData: boolean, e2ee: E2EEOptions): RoomOptions {
  const [small, medium, large] = GROUP_VIDEO_LAYERS
  const top = lowData ? medium : large
  return {
    adaptiveStream: !lowData,
    dynacast: true,
    disconnectOnPageLeave: true,
    videoCaptureDefaults: { resolution: { width: top.width, height: top.height } },
    publishDefaults: {
      videoCodec: 'vp8',
      red: true,
      dtx: true,
      simulcast: true,
      videoEncoding: top.encoding,
      videoSimulcastLayers: lowData ? [small] : [small, medium],
      audioPreset: { maxBitrate: groupAudioBitrate(lowData) },
    },
    e2ee,
  }
}
