// A JSON value kept under one key of the page's local storage, for the queues that must outlive a
// reload (the outbox, the upload and seal journals). When the storage is full the caches are evicted
// first: cached chats and messages can be fetched again, a queued message cannot.

/** The part of the page's local storage that the store uses. */
export interface KeyValueStorage {
  readonly length: number
  key(index: number): string | null
  getItem(key: string): string | null
  setItem(key: string, value: string): void
  removeItem(key: string): void
}

/** Where a queue is persisted: `load` answers null when nothing (readable) is stored. */
export interface JsonStore<T> {
  load(): Promise<T | null>
  save(value: T): Promise<void>
}

import { CACHE_KEY_PREFIX } from './storage-keys'

/** Keys of data that can be fetched again from the server. */
export { CACHE_KEY_PREFIX } from './storage-keys'

/** Every key of the storage, read in full before anything is removed (a removal shifts the indices). */
export function storedKeys(storage: Pick<KeyValueStorage, 'length' | 'key'>): string[] {
  const keys: string[] = []
  try {
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i)
      if (key !== null) keys.push(key)
    }
  } catch {
    // a storage that cannot be listed has nothing more we can reach
  }
  return keys
}

/** The value stored under `key`; null when there is none or the storage cannot be read. */
export function readGuarded(storage: Pick<KeyValueStorage, 'getItem'>, key: string): string | null {
  try {
    return storage.getItem(key)
  } catch {
    return null
  }
}

/** Removes `key`; a storage that refuses keeps it, and the caller goes on. */
export function removeGuarded(storage: Pick<KeyValueStorage, 'removeItem'>, key: string): void {
  try {
    storage.removeItem(key)
  } catch {
    // ignored: the entry stays
  }
}

export function isQuotaError(err: unknown): boolean {
  if (typeof err !== 'object' || err === null) return false
  const e = err as { name?: unknown; code?: unknown }
  return e.name === 'QuotaExceededError' || e.name === 'NS_ERROR_DOM_QUOTA_REACHED' || e.code === 22 || e.code === 1014
}

/** Removes every cache key; answers how many went. */
export function evictCaches(storage: KeyValueStorage): number {
  const keys: string[] = []
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i)
    if (key !== null && key.startsWith(CACHE_KEY_PREFIX)) keys.push(key)
  }
  for (const key of keys) storage.removeItem(key)
  return keys.length
}

/** Writes `value`; on a quota error evicts the caches and writes once more (a second failure is thrown). */
export function writeEvictingCaches(storage: KeyValueStorage, key: string, value: string): void {
  try {
    storage.setItem(key, value)
  } catch (err) {
    if (!isQuotaError(err) || evictCaches(storage) === 0) throw err
    storage.setItem(key, value)
  }
}

function pageStorage(): KeyValueStorage {
  const storage = (globalThis as { localStorage?: KeyValueStorage }).localStorage
  if (!storage) throw new Error('no local storage')
  return storage
}

/** A JSON store under `key` of the page's local storage (or the given storage). */
export function localJsonStore<T>(key: string, storage?: () => KeyValueStorage): JsonStore<T> {
  const get = storage ?? pageStorage
  return {
    async load() {
      const storage = get()
      // A sealed storage answers once it has opened the user's entries.
      await (storage as { ready?: Promise<void> }).ready
      const text = storage.getItem(key)
      if (text === null) return null
      return JSON.parse(text) as T
    },
    async save(value) {
      writeEvictingCaches(get(), key, JSON.stringify(value))
    },
  }
}

/** An in-memory storage with an optional byte budget (for tests and for pages without storage). */
export class MemoryStorage implements KeyValueStorage {
  private readonly map = new Map<string, string>()
  constructor(private readonly quotaChars = Infinity) {}

  get length(): number {
    return this.map.size
  }
  key(index: number): string | null {
    return [...this.map.keys()][index] ?? null
  }
  getItem(key: string): string | null {
    return this.map.get(key) ?? null
  }
  setItem(key: string, value: string): void {
    let used = key.length + value.length
    for (const [k, v] of this.map) if (k !== key) used += k.length + v.length
    if (used > this.quotaChars) {
      const err = new Error('the quota has been exceeded')
      err.name = 'QuotaExceededError'
      throw err
    }
    this.map.set(key, value)
  }
  removeItem(key: string): void {
    this.map.delete(key)
  }
}
