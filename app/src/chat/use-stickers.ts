// The page's sticker catalogue for the screens, fetched through the app's API client (the catalogue
// request carries no authorisation; its answer is read by the catalogue store's own check).
import type { StickerCatalog } from '@/api/contract/stickers'
import { useActions } from '@/state/hooks'
import { useStickerCatalog, useStickerCatalogWhen } from './sticker-store'

/** The catalogue (or nothing), the failed flag and a retry; loading starts on mount. */
export function usePageStickers() {
  return useStickerCatalog(useActions().api)
}

/** The catalogue in hand (or null); loading starts once `needed` is true. */
export function usePageStickersWhen(needed: boolean): StickerCatalog | null {
  return useStickerCatalogWhen(useActions().api, needed)
}
