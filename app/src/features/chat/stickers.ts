// Sticker identifiers, the recent list and the catalogue as the page reads it. A catalogue arrives
// without authorisation and is kept in page storage, so everything in it is checked before use: an
// image address must stay on the API origin.
import { API_URL } from '@/platform/api/config'
import type { StickerRef } from '@/platform/api/contract/messages'
import type { Sticker, StickerCatalog, StickerPack } from '@/platform/api/contract/stickers'

export type { Sticker, StickerCatalog, StickerPack, StickerRef }

export const STICKER_ID_MAX = 32
/** Lower-case letters and digits in groups joined by single hyphens. */
export const STICKER_ID_RE = /^[a-z0-9]+(?:-[a-z0-9]+)*$/
export const RECENT_STICKERS_MAX = 24

export function isStickerId(value: unknown): value is string {
  return typeof value === 'string' && value.length <= STICKER_ID_MAX && STICKER_ID_RE.test(value)
}

/** The reference held by any object, or null unless both of its members are identifiers. */
export function stickerRefOf(value: unknown): StickerRef | null {
  if (typeof value !== 'object' || value === null) return null
  const { pack, sticker } = value as { pack?: unknown; sticker?: unknown }
  return isStickerId(pack) && isStickerId(sticker) ? { pack, sticker } : null
}

export function sameSticker(a: StickerRef, b: StickerRef): boolean {
  return a.pack === b.pack && a.sticker === b.sticker
}

export function findSticker(catalog: StickerCatalog | null | undefined, ref: StickerRef): Sticker | null {
  const pack = catalog?.packs.find((p) => p.id === ref.pack)
  return pack?.stickers.find((s) => s.id === ref.sticker) ?? null
}

/** The reference first, its earlier copy dropped, at most 24 kept. */
export function rememberSticker(list: readonly StickerRef[], ref: StickerRef): StickerRef[] {
  const fresh = { pack: ref.pack, sticker: ref.sticker }
  return [fresh, ...list.filter((r) => !sameSticker(r, fresh))].slice(0, RECENT_STICKERS_MAX)
}

/** The recent list from its stored JSON: anything unreadable counts as empty; bad entries and later duplicates go. */
export function parseRecentStickers(stored: string | null | undefined): StickerRef[] {
  let value: unknown
  try {
    value = stored ? JSON.parse(stored) : null
  } catch {
    return []
  }
  if (!Array.isArray(value)) return []
  const out: StickerRef[] = []
  for (const entry of value) {
    const ref = stickerRefOf(entry)
    if (ref && !out.some((r) => sameSticker(r, ref))) out.push(ref)
    if (out.length === RECENT_STICKERS_MAX) break
  }
  return out
}

/** The recent references whose sticker is in the catalogue, each with its sticker, in order. */
export function availableRecent(
  catalog: StickerCatalog | null | undefined,
  recent: readonly StickerRef[],
): { ref: StickerRef; sticker: Sticker }[] {
  const out: { ref: StickerRef; sticker: Sticker }[] = []
  for (const ref of recent) {
    const sticker = findSticker(catalog, ref)
    if (sticker) out.push({ ref, sticker })
  }
  return out
}

/**
 * The image address of a sticker: its `url` resolved against the API origin. Null when the result
 * leaves that origin (a URL without a leading "/" would otherwise change the host), or does not parse.
 */
export function stickerUri(sticker: Pick<Sticker, 'url'>, apiUrl: string = API_URL): string | null {
  if (typeof sticker.url !== 'string' || sticker.url === '') return null
  try {
    const base = new URL(apiUrl)
    const url = new URL(sticker.url, base)
    return url.origin === base.origin ? url.href : null
  } catch {
    return null
  }
}

const isText = (v: unknown): v is string => typeof v === 'string'

/**
 * A catalogue from the server or from storage, checked: packs and stickers need identifiers and texts;
 * a sticker whose image is not on the API origin is left out, and a pack left empty goes with it.
 * Null when the value is not a catalogue at all.
 */
export function readCatalog(value: unknown, apiUrl: string = API_URL): StickerCatalog | null {
  if (typeof value !== 'object' || value === null) return null
  const packs = (value as { packs?: unknown }).packs
  if (!Array.isArray(packs)) return null
  const out: StickerPack[] = []
  for (const p of packs) {
    if (typeof p !== 'object' || p === null) continue
    const { id, title, author, cover, stickers } = p as Record<string, unknown>
    if (!isStickerId(id) || out.some((x) => x.id === id) || !Array.isArray(stickers)) continue
    const t = (typeof title === 'object' && title !== null ? title : {}) as Record<string, unknown>
    const kept: Sticker[] = []
    for (const s of stickers) {
      if (typeof s !== 'object' || s === null) continue
      const { id: sid, url, alt, emoji } = s as Record<string, unknown>
      if (!isStickerId(sid) || !isText(url) || kept.some((x) => x.id === sid)) continue
      const sticker: Sticker = { id: sid, url, alt: isText(alt) ? alt : '', emoji: isText(emoji) ? emoji : '' }
      if (stickerUri(sticker, apiUrl) !== null) kept.push(sticker)
    }
    if (kept.length === 0) continue
    out.push({
      id,
      title: { ar: isText(t.ar) ? t.ar : '', ckb: isText(t.ckb) ? t.ckb : '', en: isText(t.en) ? t.en : '' },
      author: isText(author) ? author : '',
      cover: isStickerId(cover) ? cover : kept[0]!.id,
      stickers: kept,
    })
  }
  return { packs: out }
}

/** The sticker a pack's tab shows: the one named by `cover`, else its first. */
export function coverOf(pack: StickerPack): Sticker | null {
  return pack.stickers.find((s) => s.id === pack.cover) ?? pack.stickers[0] ?? null
}

/** The sticker and its pack for a reference, or null. */
export function lookupIn(catalog: StickerCatalog | null | undefined, ref: StickerRef): { pack: StickerPack; sticker: Sticker } | null {
  const pack = catalog?.packs.find((p) => p.id === ref.pack)
  const sticker = pack?.stickers.find((s) => s.id === ref.sticker)
  return pack && sticker ? { pack, sticker } : null
}
