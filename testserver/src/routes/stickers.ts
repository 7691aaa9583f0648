import type { StickerCatalog } from '../../../app/src/platform/api/contract/stickers.ts'
import { HttpError, param, type Router } from '../http.ts'

const sticker = (pack: string, id: string, alt: string, emoji: string) => ({
  id,
  url: `/stickers/${pack}/${id}.svg`,
  alt,
  emoji,
})

export const CATALOG: StickerCatalog = {
  packs: [
    {
      id: 'basics',
      title: { ar: 'أساسيات', ckb: 'بنەڕەتی', en: 'Basics' },
      author: 'Vesket',
      cover: 'wave',
      stickers: [
        sticker('basics', 'wave', 'a waving hand', '👋'),
        sticker('basics', 'heart', 'a red heart', '❤️'),
        sticker('basics', 'thumbs-up', 'a thumbs up', '👍'),
      ],
    },
    {
      id: 'tea-time',
      title: { ar: 'وقت الشاي', ckb: 'کاتی چا', en: 'Tea time' },
      author: 'Vesket',
      cover: 'glass-1',
      stickers: [sticker('tea-time', 'glass-1', 'a glass of tea', '🍵'), sticker('tea-time', 'moon', 'a crescent moon', '🌙')],
    },
  ],
}

export function findSticker(pack: unknown, id: unknown): { pack: string; id: string; emoji: string } | null {
  const p = CATALOG.packs.find((x) => x.id === pack)
  const s = p?.stickers.find((x) => x.id === id)
  return p && s ? { pack: p.id, id: s.id, emoji: s.emoji } : null
}

function svgOf(emoji: string): string {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">` +
    `<text x="64" y="92" font-size="80" text-anchor="middle">${emoji}</text></svg>`
  )
}

/** The catalogue and its images, open to everyone (no token). */
export function stickersRoutes(r: Router): void {
  r.on('GET', '/stickers', () => CATALOG)
  r.on('GET', '/stickers/:pack/:file', (ctx) => {
    const m = /^(.+)\.svg$/.exec(param(ctx, 'file'))
    const found = m ? findSticker(param(ctx, 'pack'), m[1]) : null
    if (!found) throw new HttpError(404, 'not_found')
    const svg = svgOf(found.emoji)
    ctx.res.writeHead(200, {
      'content-type': 'image/svg+xml',
      'content-length': Buffer.byteLength(svg),
      'cache-control': 'public, max-age=86400',
    })
    ctx.res.end(svg)
    return undefined
  })
}
