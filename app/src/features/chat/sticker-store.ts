// The sticker catalogue of the page (one store shared by every component) and the recent lists.
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react'
import type { StickerRef } from '@/platform/api/contract/messages'
import type { StickerCatalog, StickerPack } from '@/platform/api/contract/stickers'
import type { KeyValueStorage } from '@/shared/lib/local-store'
import { parseRecentStickers, readCatalog, rememberSticker, stickerUri } from './stickers'
import { recentStickersKey, STICKER_CATALOG_KEY } from '@/shared/lib/storage-keys'
import { Slice } from '@/shared/lib/slice'

export interface CatalogState {
  catalog: StickerCatalog | null
  failed: boolean
}

export interface CatalogDeps {
  /** GET "/stickers" without authorisation, its packs still to be read. */
  fetchCatalog(): Promise<unknown>
  storage(): KeyValueStorage | null
  /** Loads one image; rejects when it fails. */
  loadImage(uri: string): Promise<void>
  apiUrl?: string
}

/**
 * Nothing → the stored copy → the fetched catalogue (kept until the page reloads), or failed with a
 * retry. A load already running is joined.
 */
export class StickerCatalogStore {
  private readonly store = new Slice<CatalogState>({ catalog: null, failed: false })
  private loaded = false
  private running: Promise<void> | null = null
  private readonly prefetched = new Set<string>()

  constructor(private readonly deps: CatalogDeps) {}

  readonly getSnapshot = this.store.getSnapshot
  readonly subscribe = this.store.subscribe

  private set(next: Partial<CatalogState>): void {
    this.store.set(next)
  }

  load(): Promise<void> {
    if (this.loaded) return Promise.resolve()
    if (!this.running) {
      this.running = this.run().finally(() => {
        this.running = null
      })
    }
    return this.running
  }

  private async run(): Promise<void> {
    if (!this.getSnapshot().catalog) {
      let stored: string | null
      try {
        stored = this.deps.storage()?.getItem(STICKER_CATALOG_KEY) ?? null
      } catch {
        stored = null
      }
      let parsed: unknown
      try {
        parsed = stored ? JSON.parse(stored) : null
      } catch {
        parsed = null
      }
      const catalog = readCatalog(parsed, this.deps.apiUrl)
      if (catalog) this.set({ catalog })
    }
    let fetched: StickerCatalog | null
    try {
      fetched = readCatalog(await this.deps.fetchCatalog(), this.deps.apiUrl)
    } catch {
      fetched = null
    }
    if (!fetched) {
      this.set({ failed: true })
      return
    }
    this.loaded = true
    this.set({ catalog: fetched, failed: false })
    try {
      this.deps.storage()?.setItem(STICKER_CATALOG_KEY, JSON.stringify(fetched))
    } catch {
      // The catalogue can be fetched again.
    }
  }

  /** Loads each image of the pack once; a failed image makes the pack eligible again. */
  async prefetchPack(pack: StickerPack): Promise<void> {
    if (this.prefetched.has(pack.id)) return
    this.prefetched.add(pack.id)
    const uris = pack.stickers.map((s) => stickerUri(s, this.deps.apiUrl)).filter((u): u is string => u !== null)
    const results = await Promise.allSettled(uris.map((u) => this.deps.loadImage(u)))
    if (results.some((r) => r.status === 'rejected')) this.prefetched.delete(pack.id)
  }
}

/** Recent references per user, read from storage when the user id is known and written at once. */
export class RecentStickers {
  constructor(private readonly storage: () => KeyValueStorage | null) {}

  read(userId: string | null | undefined): StickerRef[] {
    if (!userId) return []
    try {
      return parseRecentStickers(this.storage()?.getItem(recentStickersKey(userId)))
    } catch {
      return []
    }
  }

  remember(userId: string | null | undefined, list: readonly StickerRef[], ref: StickerRef): StickerRef[] {
    const next = rememberSticker(list, ref)
    if (userId) {
      try {
        this.storage()?.setItem(recentStickersKey(userId), JSON.stringify(next))
      } catch {
        // The list stays in memory for this page.
      }
    }
    return next
  }
}

// ---- the page's instances and hooks ----

const pageStorage = (): KeyValueStorage | null => (globalThis as { localStorage?: KeyValueStorage }).localStorage ?? null

/** Loads an image the way the page shows it (an <img>); rejects when it fails. */
export function browserLoadImage(uri: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const img = new Image()
    img.onload = () => resolve()
    img.onerror = () => reject(new Error('image failed'))
    img.src = uri
  })
}

let pageStore: StickerCatalogStore | null = null

/** The page's one store; `fetchCatalog` is the stickers resource's `catalog` of the first caller. */
export function stickerStore(fetchCatalog: () => Promise<unknown>): StickerCatalogStore {
  pageStore ??= new StickerCatalogStore({ fetchCatalog, storage: pageStorage, loadImage: browserLoadImage })
  return pageStore
}

/** The catalogue (or nothing), the failed flag and a retry; loading starts on mount. */
export function useStickerCatalog(stickers: { catalog(): Promise<unknown> }) {
  const store = stickerStore(() => stickers.catalog())
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot)
  useEffect(() => {
    void store.load()
  }, [store])
  const retry = useCallback(() => void store.load(), [store])
  return { catalog: state.catalog, failed: state.failed, retry, store }
}

/**
 * The catalogue in hand (or null), for places that need it only now and then: loading starts once
 * `needed` is true, so a screen that has no sticker to show fetches nothing.
 */
export function useStickerCatalogWhen(stickers: { catalog(): Promise<unknown> }, needed: boolean): StickerCatalog | null {
  const store = stickerStore(() => stickers.catalog())
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot)
  useEffect(() => {
    if (needed) void store.load()
  }, [store, needed])
  return state.catalog
}

const recentStore = new RecentStickers(pageStorage)

/** The user's recent list and a remember operation. */
export function useRecentStickers(userId: string | null | undefined) {
  const [list, setList] = useState<StickerRef[]>(() => recentStore.read(userId))
  useEffect(() => {
    setList(recentStore.read(userId))
  }, [userId])
  const remember = useCallback((ref: StickerRef) => setList((prev) => recentStore.remember(userId, prev, ref)), [userId])
  return { recent: list, remember }
}

/** Prefetches a pack's images through the page's store (nothing before a store exists). */
export function prefetchPack(pack: StickerPack): Promise<void> {
  return pageStore ? pageStore.prefetchPack(pack) : Promise.resolve()
}
