// How attachments are sized and labelled in the message list, and how picked files are named.
import type { MessageAttachment } from '@/platform/api/contract/messages'
import { fitFileName } from '@/shared/lib/file-name'
import { isolate, withoutDirControls } from '@/shared/texts/bidi'

export const TILE_WIDTH = 240
export const IMAGE_MAX_HEIGHT = 320
export const IMAGE_DEFAULT_HEIGHT = 180
export const PRESS_TO_LOAD_MAX_HEIGHT = 160
export const VIDEO_MIN_HEIGHT = 120
export const VIDEO_MAX_HEIGHT = 320
export const VIDEO_DEFAULT_HEIGHT = 135
export const BADGE_MAX = 4

/** A width or height that can be used: a finite number above 0. Anything else counts as not given. */
export function positiveSize(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null
}

type Sized = Pick<MessageAttachment, 'width' | 'height'>

/** The height of a tile 240 wide in the attachment's proportions, or null when its size is not given. */
function scaledHeight(a: Sized): number | null {
  const w = positiveSize(a.width)
  const h = positiveSize(a.height)
  if (w === null || h === null) return null
  // At least one pixel: an extremely wide picture still gets a visible strip.
  return Math.max(1, Math.round((TILE_WIDTH * h) / w))
}

export function imageSize(a: Sized): { width: number; height: number } {
  const h = scaledHeight(a)
  return { width: TILE_WIDTH, height: h === null ? IMAGE_DEFAULT_HEIGHT : Math.min(IMAGE_MAX_HEIGHT, h) }
}

/** The press-to-load box of an image in low-data mode. */
export function pressToLoadHeight(a: Sized): number {
  return Math.min(PRESS_TO_LOAD_MAX_HEIGHT, imageSize(a).height)
}

export function videoSize(a: Sized): { width: number; height: number } {
  const h = scaledHeight(a)
  return {
    width: TILE_WIDTH,
    height: h === null ? VIDEO_DEFAULT_HEIGHT : Math.min(VIDEO_MAX_HEIGHT, Math.max(VIDEO_MIN_HEIGHT, h)),
  }
}

/**
 * The badge of a file row: the part of the name after its last "." (the whole name without a dot),
 * at most four characters in upper case; "FILE" without a name or with nothing after the dot.
 */
export function fileBadge(name: string | null | undefined): string {
  const text = withoutDirControls(name ?? '').trim()
  if (!text) return 'FILE'
  const dot = text.lastIndexOf('.')
  const ext = dot >= 0 ? text.slice(dot + 1) : text
  const shown = Array.from(ext).slice(0, BADGE_MAX).join('').toUpperCase()
  return shown || 'FILE'
}

/** The text of a file row's first line: the name, else the MIME type, isolated without direction controls. */
export function fileLabel(a: { name?: string | null; mime?: string | null }): string {
  return isolate(a.name) || isolate(a.mime)
}

/** A file handed to the composer's `onFile`. */
export interface PickedFile {
  uri: string
  name: string
  mime: string
  blob?: Blob
}

/** What the image and document pickers give; every member may be missing. */
export interface PickerAsset {
  uri: string
  name?: string | null
  mime?: string | null
  width?: number | null
  height?: number | null
  file?: Blob | null
}

function withBlob(file: PickedFile, blob: Blob | null | undefined): PickedFile {
  return blob ? { ...file, blob } : file
}

/** The JPEG quality (0 to 1) chat photos are re-encoded at: lower in low-data mode. */
export const photoQuality = (lowData: boolean): number => (lowData ? 0.4 : 0.6)

// Picked names are sent at most 255 bytes long, cut here in the stem so that the extension stays (a
// server or file system that cuts a longer name cuts its end).

/** A picked photo: named after its type when the picker gives no name; width and height only when above 0. */
export function photoFile(asset: PickerAsset): { file: PickedFile; extra: { width?: number; height?: number } } {
  const mime = asset.mime || 'image/jpeg'
  const sub = (asset.mime ?? '').split('/')[1]?.split(';')[0]?.trim() || 'jpg'
  const extra: { width?: number; height?: number } = {}
  const w = positiveSize(asset.width)
  const h = positiveSize(asset.height)
  if (w !== null) extra.width = w
  if (h !== null) extra.height = h
  return { file: withBlob({ uri: asset.uri, name: fitFileName(asset.name || `photo.${sub}`), mime }, asset.file), extra }
}

/** A picked video, handed over as a file (the desktop does not compress video). */
export function videoFile(asset: PickerAsset): PickedFile {
  return withBlob({ uri: asset.uri, name: fitFileName(asset.name || 'video.mp4'), mime: asset.mime || 'video/mp4' }, asset.file)
}

export function documentFile(asset: PickerAsset): PickedFile {
  return withBlob({ uri: asset.uri, name: fitFileName(asset.name || ''), mime: asset.mime || 'application/octet-stream' }, asset.file)
}
