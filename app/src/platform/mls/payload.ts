// The plaintext of every MLS application message (`MessagePayload`), the media reference it may
// carry, and the notice body of migrated chats. Decoding never throws: anything malformed is null.
import { decodeUtf8Strict, utf8 } from '@/shared/lib/bytes'

export type MediaKind = 'video' | 'file'

/** An end-to-end-encrypted file that a payload points to. Members in their written order. */
export interface MediaRef {
  fileId: string
  key: string
  digest: string
  size: number
  kind: MediaKind
  mime: string
  name?: string
  durationMs?: number
  width?: number
  height?: number
  preview?: string
}

export interface StickerRef {
  pack: string
  sticker: string
}

export type MessagePayload =
  | { v: 1; t: 'text'; text: string; cert?: string }
  | { v: 1; t: 'sticker'; pack: string; sticker: string; cert?: string }
  | { v: 1; t: 'media'; media: MediaRef; caption?: string; cert?: string }

export const MIME_TYPE = /^[A-Za-z0-9_.+-]+\/[A-Za-z0-9_.+-]+$/
export const MIME_MAX = 200
const FILE_ID = /^[0-9a-fA-F-]{36}$/
const STICKER_ID = /^[a-z0-9]+(?:-[a-z0-9]+)*$/
const STICKER_ID_MAX = 32
const NAME_MAX = 400
const PREVIEW_MAX = 1400

const MIGRATED = { notice: 'migrated' } as const

type Loose = Record<string, unknown>
const isObject = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v)
const isCount = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0
const isText = (v: unknown, max: number): v is string => typeof v === 'string' && v.length <= max

export function isStickerId(v: unknown): v is string {
  return typeof v === 'string' && v.length <= STICKER_ID_MAX && STICKER_ID.test(v)
}

/** The media reference of `value` with its known members in order, or null when it is not valid. */
export function readMediaRef(value: unknown): MediaRef | null {
  if (!isObject(value)) return null
  const { fileId, key, digest, size, kind, mime, name, durationMs, width, height, preview } = value
  if (typeof fileId !== 'string' || !FILE_ID.test(fileId)) return null
  if (typeof key !== 'string' || key.length !== 44 || typeof digest !== 'string' || digest.length !== 44) return null
  if (!isCount(size) || (kind !== 'video' && kind !== 'file')) return null
  if (!isText(mime, MIME_MAX) || !MIME_TYPE.test(mime)) return null
  const ref: MediaRef = { fileId, key, digest, size, kind, mime }
  if (name !== undefined) {
    if (!isText(name, NAME_MAX)) return null
    ref.name = name
  }
  for (const member of ['durationMs', 'width', 'height'] as const) {
    const v = { durationMs, width, height }[member]
    if (v === undefined) continue
    if (!isCount(v)) return null
    ref[member] = v
  }
  if (preview !== undefined) {
    if (!isText(preview, PREVIEW_MAX)) return null
    ref.preview = preview
  }
  return ref
}

function encode(payload: MessagePayload): Uint8Array {
  return utf8(JSON.stringify(payload))
}

const withCert = (cert?: string | null) => (typeof cert === 'string' ? { cert } : {})

export function encodeText(text: string, cert?: string | null): Uint8Array {
  if (typeof text !== 'string') throw new TypeError('a text payload needs a text')
  return encode({ v: 1, t: 'text', text, ...withCert(cert) })
}

export function encodeSticker(ref: StickerRef, cert?: string | null): Uint8Array {
  if (!isStickerId(ref?.pack) || !isStickerId(ref?.sticker)) throw new TypeError('invalid sticker reference')
  return encode({ v: 1, t: 'sticker', pack: ref.pack, sticker: ref.sticker, ...withCert(cert) })
}

/** A media payload; absent optional members (undefined or null) are left out. */
export function encodeMedia(media: MediaRef, caption?: string | null, cert?: string | null): Uint8Array {
  const given = Object.fromEntries(Object.entries(media ?? {}).filter(([, v]) => v !== undefined && v !== null))
  const ref = readMediaRef(given)
  if (!ref) throw new TypeError('invalid media reference')
  return encode({
    v: 1,
    t: 'media',
    media: ref,
    ...(typeof caption === 'string' && caption !== '' ? { caption } : {}),
    ...withCert(cert),
  })
}

function parse(bytes: Uint8Array): unknown {
  const text = decodeUtf8Strict(bytes)
  if (text === null) return undefined
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

/** The payload of `bytes`, with unknown members dropped; null for anything malformed. */
export function decodePayload(bytes: Uint8Array): MessagePayload | null {
  const value = parse(bytes)
  if (!isObject(value) || value.v !== 1) return null
  const cert = withCert(typeof value.cert === 'string' ? value.cert : null)
  switch (value.t) {
    case 'text':
      return typeof value.text === 'string' ? { v: 1, t: 'text', text: value.text, ...cert } : null
    case 'media': {
      const media = readMediaRef(value.media)
      if (!media) return null
      const caption = typeof value.caption === 'string' && value.caption !== '' ? { caption: value.caption } : {}
      return { v: 1, t: 'media', media, ...caption, ...cert }
    }
    case 'sticker':
      return isStickerId(value.pack) && isStickerId(value.sticker)
        ? { v: 1, t: 'sticker', pack: value.pack, sticker: value.sticker, ...cert }
        : null
    default:
      return null
  }
}

export function encodeNotice(notice: object): Uint8Array {
  return utf8(JSON.stringify(notice))
}

export function decodeNotice(bytes: Uint8Array): typeof MIGRATED | null {
  const value = parse(bytes)
  return isObject(value) && value.notice === 'migrated' ? MIGRATED : null
}
