// The composer's decisions that do not draw anything: finishing a voice note, the sticker picker's
// tabs and content, and the texts of sticker, pending and expired bubbles.
import type { AttachmentKind } from '@/platform/api/contract/messages'
import type { Sticker, StickerCatalog, StickerPack } from '@/platform/api/contract/stickers'
import { LRI, PDI } from '@/shared/texts/bidi'
import type { StringKey } from '@/shared/texts/keys'
import { fileLabel, type PickedFile } from './attachments'
import { VOICE_MIN_MS, voiceUpload } from './voice'

// ---- voice notes ----

export interface FinishedRecording {
  cancelled: boolean
  /** The recording's address; null when the recorder gave none. */
  uri: string | null
  /** The recorder's own duration, else the time since the start. */
  durationMs: number
  /** Reads the recording's bytes from its address. */
  read(uri: string): Promise<Blob>
}

/**
 * The voice file to hand to `onFile`, or null when the recording is discarded (cancelled, no address,
 * shorter than half a second). Unreadable bytes leave the file without a blob.
 */
export async function finishVoiceNote(
  r: FinishedRecording,
): Promise<{ file: PickedFile; kind: 'voice'; extra: { durationMs: number } } | null> {
  if (r.cancelled || !r.uri || !Number.isFinite(r.durationMs) || r.durationMs < VOICE_MIN_MS) return null
  let blob: Blob | undefined
  try {
    blob = await r.read(r.uri)
  } catch {
    blob = undefined
  }
  const { name, mime } = voiceUpload(blob?.type, 'web')
  const file: PickedFile = { uri: r.uri, name, mime, ...(blob ? { blob } : {}) }
  return { file, kind: 'voice', extra: { durationMs: Math.round(r.durationMs) } }
}

// ---- the sticker picker ----

export type PickerTab = { kind: 'recent' } | { kind: 'emoji' } | { kind: 'pack'; id: string | null }

/** The 40 emoji of the picker, in order. */
export const PICKER_EMOJI = [
  '😂',
  '❤️',
  '😍',
  '🥰',
  '😘',
  '😊',
  '😁',
  '🤣',
  '😅',
  '😉',
  '😎',
  '🤔',
  '🙄',
  '😐',
  '😢',
  '😭',
  '😡',
  '😴',
  '🤗',
  '🤩',
  '🙏',
  '🤲',
  '👍',
  '👌',
  '👏',
  '🙌',
  '💪',
  '👋',
  '🤝',
  '✌️',
  '🌹',
  '💐',
  '🎉',
  '🎂',
  '☕',
  '🍵',
  '🌙',
  '⭐',
  '🔥',
  '💯',
] as const

/** The tab the picker opens on: recent when there are recent stickers, else the first pack; emoji without stickers. */
export function firstPickerTab(stickersAllowed: boolean, recentCount: number, catalog: StickerCatalog | null): PickerTab {
  if (!stickersAllowed) return { kind: 'emoji' }
  if (recentCount > 0) return { kind: 'recent' }
  return { kind: 'pack', id: catalog?.packs[0]?.id ?? null }
}

/**
 * The tab actually shown. A pack that the catalogue in hand lacks falls back to the first pack, or to
 * emoji when there is none; while no catalogue is in hand the pack tab stays (its content says why).
 */
export function shownTab(tab: PickerTab, stickersAllowed: boolean, catalog: StickerCatalog | null): PickerTab {
  if (!stickersAllowed) return { kind: 'emoji' }
  if (tab.kind !== 'pack' || !catalog) return tab
  if (tab.id !== null && catalog.packs.some((p) => p.id === tab.id)) return tab
  const first = catalog.packs[0]
  return first ? { kind: 'pack', id: first.id } : { kind: 'emoji' }
}

export type PickerContent =
  | { show: 'emoji' }
  | { show: 'offline' }
  | { show: 'loading' }
  | { show: 'recent'; stickers: { sticker: Sticker; pack: string }[] }
  | { show: 'recentEmpty' }
  | { show: 'pack'; pack: StickerPack }

export function pickerContent(
  tab: PickerTab,
  s: {
    stickersAllowed: boolean
    catalog: StickerCatalog | null
    failed: boolean
    recent: { ref: { pack: string }; sticker: Sticker }[]
  },
): PickerContent {
  const shown = shownTab(tab, s.stickersAllowed, s.catalog)
  if (shown.kind === 'emoji') return { show: 'emoji' }
  if (!s.catalog) return s.failed ? { show: 'offline' } : { show: 'loading' }
  if (shown.kind === 'recent') {
    return s.recent.length
      ? { show: 'recent', stickers: s.recent.map((r) => ({ sticker: r.sticker, pack: r.ref.pack })) }
      : { show: 'recentEmpty' }
  }
  const pack = s.catalog.packs.find((p) => p.id === shown.id)
  return pack ? { show: 'pack', pack } : { show: 'emoji' }
}

// ---- bubbles ----

type T = (key: StringKey, vars?: Record<string, string | number>) => string

/**
 * What a sticker bubble shows: the image when the sticker is known and its image loads; otherwise
 * the emoji (the sticker's, the given one, or 🖼) and a caption.
 */
export function stickerFace(
  found: Sticker | null,
  s: { imageFailed: boolean; catalogInHand: boolean; emoji?: string; words?: string; t: T },
): { image: boolean; emoji: string; caption: string; label: string } {
  const emoji = found?.emoji || s.emoji || '🖼'
  const caption = found?.alt || (s.catalogInHand ? s.words || s.t('stickerMissing') : s.words || '')
  const label = `${s.t('sticker')}: ${found?.alt || s.words || ''}`.trim()
  return { image: Boolean(found) && !s.imageFailed, emoji, caption, label }
}

/** The upload percentage, rounded down and kept within 0..100; null without a progress. */
export function uploadPercent(progress: number | null | undefined): number | null {
  if (typeof progress !== 'number' || !Number.isFinite(progress)) return null
  return Math.min(100, Math.max(0, Math.floor(progress * 100)))
}

/** "Uploading… 37%", the figure kept left to right. */
export function uploadingText(t: T, progress: number | null | undefined): string | null {
  const p = uploadPercent(progress)
  return p === null ? null : `${t('uploading')} ${LRI}${p}%${PDI}`
}

const KIND_SYMBOL: Readonly<Record<string, string>> = { image: '🖼', voice: '🎤', video: '🎬' }

/** The symbol of an attachment kind in pending and expired bubbles; files and sealed media get 📄. */
export const kindSymbol = (kind: AttachmentKind | string): string => KIND_SYMBOL[kind] ?? '📄'

/** The kind's name in an expired bubble: photo, voice note, video, or the file's name (or type) isolated. */
export function expiredKindName(t: T, a: { kind: AttachmentKind | string; name?: string; mime?: string }): string {
  if (a.kind === 'image') return t('photo')
  if (a.kind === 'voice') return t('voiceNote')
  if (a.kind === 'video') return t('video')
  return fileLabel(a)
}

/** The expired bubble's accessible name: kind, expired, hint, joined with ". ". */
export function expiredLabel(t: T, a: { kind: AttachmentKind | string; name?: string; mime?: string }): string {
  return [expiredKindName(t, a), t('mediaExpired'), t('mediaExpiredHint')].join('. ')
}
