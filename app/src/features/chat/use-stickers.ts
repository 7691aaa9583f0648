// The page's sticker catalogue for the screens, fetched through the stickers resource (the catalogue
// request carries no authorisation; its packs are read by the catalogue store's reader).
import type { StickerCatalog } from '@/platform/api/contract/stickers'
import { useResources } from '@/state/resources'
import { useStickerCatalog, useStickerCatalogWhen } from './sticker-store'

/** The catalogue (or nothing), the failed flag and a retry; loading starts on mount. */
export function usePageStickers() {
  return useStickerCatalog(useResources().stickers)
}

/** The catalogue in hand (or null); loading starts once `needed` is true. */
export function usePageStickersWhen(needed: boolean): StickerCatalog | null {
  return useStickerCatalogWhen(useResources().stickers, needed)
}
