// Voice-note recording settings and how a recording is named and typed for upload.

/** Bit rates of the recorder, normal and in low-data mode. */
export const VOICE_BITRATE = { normal: 24_000, lowData: 16_000 } as const

/** Recordings shorter than this are discarded. */
export const VOICE_MIN_MS = 500

export interface VoiceOptions {
  bitRate: number
  sampleRate: number
  numberOfChannels: 1
  /** The webview's media recorder. */
  web: { mimeType: 'audio/webm'; bitsPerSecond: number }
  /** Phone builds. */
  native: { extension: '.m4a'; outputFormat: 'mpeg4'; audioEncoder: 'aac'; quality: 'low' }
}

export function voiceOptions(lowData: boolean): VoiceOptions {
  const bitRate = lowData ? VOICE_BITRATE.lowData : VOICE_BITRATE.normal
  return {
    bitRate,
    sampleRate: lowData ? 16_000 : 22_050,
    numberOfChannels: 1,
    web: { mimeType: 'audio/webm', bitsPerSecond: bitRate },
    native: { extension: '.m4a', outputFormat: 'mpeg4', audioEncoder: 'aac', quality: 'low' },
  }
}

const EXTENSIONS: Readonly<Record<string, [ext: string, mime: string]>> = {
  'audio/webm': ['webm', 'audio/webm'],
  'audio/ogg': ['ogg', 'audio/ogg'],
  'audio/mp4': ['m4a', 'audio/mp4'],
  'audio/x-m4a': ['m4a', 'audio/x-m4a'],
  'audio/m4a': ['m4a', 'audio/m4a'],
  'audio/aac': ['aac', 'audio/aac'],
  'audio/mpeg': ['mp3', 'audio/mpeg'],
  'video/webm': ['webm', 'audio/webm'],
  'video/mp4': ['m4a', 'audio/mp4'],
  // The page's own recording where the webview has no media recorder (wav.ts).
  'audio/wav': ['wav', 'audio/wav'],
}

/** The upload name and MIME type of a recording of the given type. */
export function voiceUpload(mime: string | null | undefined, platform: 'web' | 'native'): { name: string; mime: string } {
  if (platform === 'native') return { name: 'voice.m4a', mime: 'audio/mp4' }
  const base = (mime ?? '').split(';')[0]!.trim().toLowerCase()
  const [ext, type] = Object.prototype.hasOwnProperty.call(EXTENSIONS, base) ? EXTENSIONS[base]! : ['webm', 'audio/webm']
  return { name: `voice.${ext}`, mime: type }
}
