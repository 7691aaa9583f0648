// The sticker catalogue.

export interface StickerCatalog {
  packs: StickerPack[]
}

export interface StickerPack {
  id: string
  title: { ar: string; ckb: string; en: string }
  author: string
  cover: string
  stickers: Sticker[]
}

export interface Sticker {
  id: string
  /** A path on the server's origin. */
  url: string
  alt: string
  emoji: string
}
