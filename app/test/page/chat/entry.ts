// The page side of the conversation's browser tests: downloads of attachments and sticker images,
// run by Chromium against the test server.
import { openAttachment } from '@/platform/media/access'
import type { MessageAttachment } from '@/platform/media/types'
import { browserLoadImage, StickerCatalogStore } from '@/features/chat/sticker-store'

const chatPage = {
  /** Downloads an attachment as the conversation does. */
  async download(origin: string, token: string, attachment: MessageAttachment): Promise<void> {
    await openAttachment({ token, fileUrl: (id) => `${origin}/files/${encodeURIComponent(id)}` }, null, attachment)
  },

  /** Loads the catalogue and prefetches every pack; answers the packs it holds. */
  async prefetch(origin: string): Promise<{ packs: string[]; failed: boolean; imageFailures: string[] }> {
    const imageFailures: string[] = []
    const store = new StickerCatalogStore({
      fetchCatalog: async () => {
        const res = await fetch(`${origin}/stickers`)
        if (!res.ok) throw new Error(String(res.status))
        return res.json()
      },
      storage: () => localStorage,
      loadImage: (uri) =>
        browserLoadImage(uri).catch((err: unknown) => {
          imageFailures.push(uri)
          throw err
        }),
      apiUrl: origin,
    })
    await store.load()
    const { catalog, failed } = store.getSnapshot()
    for (const pack of catalog?.packs ?? []) {
      await store.prefetchPack(pack)
    }
    return { packs: (catalog?.packs ?? []).map((p) => p.id), failed, imageFailures }
  },
}

;(globalThis as unknown as { chatPage: typeof chatPage }).chatPage = chatPage
