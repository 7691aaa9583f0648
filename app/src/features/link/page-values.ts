// The page's key-value storage as the linking flows use it: reading every key of one user's caches,
// and writing many entries at once.
import { chatListKey, messageCachePrefix } from '@/shared/lib/storage-keys'

export interface PageValues {
  keys(): Promise<string[]>
  get(key: string): Promise<string | null>
  /** Writes every entry; a failure may leave some written. */
  setMany(entries: readonly (readonly [string, string])[]): Promise<void>
  remove(key: string): Promise<void>
}

/** The parts of the web storage interface that `webPageValues` uses. */
export interface WebStorage {
  readonly length: number
  key(index: number): string | null
  getItem(key: string): string | null
  setItem(key: string, value: string): void
  removeItem(key: string): void
}

/** Page values over a web storage (the page's local storage by default). */
export function webPageValues(
  storage: () => WebStorage = () => (globalThis as unknown as { localStorage: WebStorage }).localStorage,
): PageValues {
  return {
    async keys() {
      const s = storage()
      const out: string[] = []
      for (let i = 0; i < s.length; i++) {
        const key = s.key(i)
        if (key !== null) out.push(key)
      }
      return out
    },
    async get(key) {
      return storage().getItem(key)
    },
    async setMany(entries) {
      const s = storage()
      for (const [key, value] of entries) s.setItem(key, value)
    },
    async remove(key) {
      storage().removeItem(key)
    },
  }
}

/** The shape of a user's sealed storage that `storedValues` uses. */
export interface OpeningStorage extends WebStorage {
  readonly ready: Promise<void>
  flush(): Promise<void>
}

/**
 * Page values over a user's sealed storage: read once its entries are open; a write is done when it
 * has reached the page's storage (sealed), so the session that follows finds it there.
 */
export function storedValues(storage: OpeningStorage): PageValues {
  const web = webPageValues(() => storage)
  return {
    keys: async () => {
      await storage.ready
      return web.keys()
    },
    get: async (key) => {
      await storage.ready
      return web.get(key)
    },
    setMany: async (entries) => {
      await storage.ready
      await web.setMany(entries)
      await storage.flush()
    },
    remove: async (key) => {
      await storage.ready
      await web.remove(key)
    },
  }
}

export { chatListKey, messageCachePrefix }

/** True for the keys of one user's cached chats that a link hands over. */
export function isHistoryKey(userId: string, key: string): boolean {
  return key === chatListKey(userId) || key.startsWith(messageCachePrefix(userId))
}
