// The sticker catalogue, the same for everyone and fetched without the session. Its packs are read one
// by one by the page's catalogue reader (which also reads the stored copy): a pack or sticker it cannot
// read, or whose address is not on the server's origin, is left out rather than failing the whole.
import { answerOf, any, arrayOf, object } from '@/platform/api/check'
import type { ApiClient } from '@/platform/api/client'

/** The catalogue as the server answers it: a list of packs, each still to be read. */
export interface CatalogAnswer {
  packs: unknown[]
}

const catalogAnswer = answerOf('GET /stickers', object<CatalogAnswer>({ packs: arrayOf(any) }))

export function stickersResource(c: Pick<ApiClient, 'stickerCatalog'>) {
  return {
    catalog: async (): Promise<CatalogAnswer> => catalogAnswer(await c.stickerCatalog()),
  }
}
export type StickersResource = ReturnType<typeof stickersResource>
