// Texts the user wrote or received never reach the disk in the clear. The entries of one user that
// hold them (queued messages, cached chats and messages, upload and seal journals) are kept in the
// page's storage sealed with AES-GCM under a per-user data key: 32 random bytes held in the secure
// store (the keychain inside the desktop shell), never in the page's storage there.
//
// Reads are synchronous in the app state, Web Crypto is not: a user's sealed entries are opened once,
// when the user's storage is first asked for, into memory; reads answer from memory, and every write
// lands in memory at once and is sealed and written to the page's storage right after. An entry that
// cannot be opened (another key, altered, or not sealed) is removed as unreadable, never handed on.
//
// The outbox is kept in a store that is on disk when its write settles (IndexedDB, ./durable-store.ts),
// not in the page's storage, which reaches the disk only a while after a write: a message the user was
// told is queued must outlive a kill of the program right after. Its value is sealed the same way; an
// outbox still in the page's storage from an earlier page moves over once (the old copy is removed only
// after the new one is on disk).
//
// Stored form: "zs1." + base64url(IV (12 bytes) ‖ ciphertext ‖ tag); a fresh IV per write. The
// additional data binds the entry to its user and its key, so an entry moved to another key or
// another user's storage does not open.
import { sha256 } from '@noble/hashes/sha2.js'
import { subtleCrypto, toHex } from './bytes'
import type { DurableStore } from './durable-store'
import { readGuarded, removeGuarded, storedKeys, writeEvictingCaches, type KeyValueStorage } from './local-store'
import {
  CACHE_KEY_PREFIX,
  DATA_KEY_PREFIX,
  chatListKey,
  messageCachePrefix,
  outboxKey,
  profileKey,
  sealJournalKey,
  startScreenKey,
  uploadJournalKey,
} from './storage-keys'

/** The start of every sealed value. */
export const SEALED_MARK = 'zs1.'

/** Prefix of the secure-store entry that holds a user's data key. */
export { DATA_KEY_PREFIX } from './storage-keys'

const IV_BYTES = 12
const KEY_BYTES = 32
const AAD_LABEL = 'vesket storage v1'

/** Where the page's first script leaves its read of a user's data key for that user's storage. */
const OFFERED_KEY = '__offeredDataKey'

type Offered = { userId: string; key: Promise<CryptoKey | null> }

/**
 * Leaves `key`, the data key of `userId` as the page's first script read it from the secure store, for
 * the user's storage to open with instead of reading the secure store again.
 */
export function offerDataKey(userId: string, key: Promise<CryptoKey | null>): void {
  key.catch(() => {})
  ;(globalThis as unknown as Record<string, Offered | undefined>)[OFFERED_KEY] = { userId, key }
}

/** The key offered for `userId`, once; null when none was (or for another user). */
function takeOfferedKey(userId: string): Promise<CryptoKey | null> | null {
  const g = globalThis as unknown as Record<string, Offered | undefined>
  const offered = g[OFFERED_KEY]
  delete g[OFFERED_KEY]
  return offered?.userId === userId ? offered.key : null
}

/** The secure store's three operations, as the sealed storage uses them. */
export interface KeyHolder {
  get(key: string): Promise<string | null>
  set(key: string, value: string): Promise<void>
  del(key: string): Promise<void>
}

/**
 * The secure-store name of a user's data key: the prefix and 32 hex digits of the SHA-256 of the user
 * id, so that any user id gives a name of the keychain's own alphabet and length.
 */
export function dataKeyName(userId: string): string {
  const digest = sha256(new TextEncoder().encode(userId))
  return DATA_KEY_PREFIX + toHex(digest.subarray(0, 16))
}

/** The keys of a user kept in the durable store (when there is one) instead of the page's storage. */
export function isDurableKey(userId: string, key: string): boolean {
  return key === outboxKey(userId)
}

/** The page-storage keys of a user whose values hold texts the user wrote or received. */
export function isSealedKey(userId: string, key: string): boolean {
  return (
    key === chatListKey(userId) ||
    key === profileKey(userId) ||
    key.startsWith(messageCachePrefix(userId)) ||
    key === outboxKey(userId) ||
    key === uploadJournalKey(userId) ||
    key === sealJournalKey(userId) ||
    key === startScreenKey(userId)
  )
}

function toBase64Url(bytes: Uint8Array): string {
  let text = ''
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

/** Decodes base64url; null for anything that is not. */
function fromBase64Url(text: string): Uint8Array<ArrayBuffer> | null {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return null
  try {
    const raw = atob(text.replace(/-/g, '+').replace(/_/g, '/'))
    const out = new Uint8Array(raw.length)
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i)
    return out
  } catch {
    return null
  }
}

function additionalData(userId: string, key: string): Uint8Array<ArrayBuffer> {
  return new TextEncoder().encode(`${AAD_LABEL}\u0000${userId}\u0000${key}`)
}

/** The 32 bytes of a data key as the secure store holds it; null for anything else. */
export function rawDataKey(stored: string | null): Uint8Array<ArrayBuffer> | null {
  const raw = stored === null ? null : fromBase64Url(stored)
  return raw && raw.length === KEY_BYTES ? raw : null
}

/** Imports 32 raw bytes as a data key that can only seal and open. */
export function importDataKey(raw: Uint8Array<ArrayBuffer>): Promise<CryptoKey> {
  return subtleCrypto().importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt'])
}

/** Seals `plain` for the entry `key` of `userId`. */
export async function sealText(dataKey: CryptoKey, userId: string, key: string, plain: string): Promise<string> {
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES))
  const sealed = new Uint8Array(
    await subtleCrypto().encrypt(
      { name: 'AES-GCM', iv, additionalData: additionalData(userId, key) },
      dataKey,
      new TextEncoder().encode(plain),
    ),
  )
  const out = new Uint8Array(IV_BYTES + sealed.length)
  out.set(iv)
  out.set(sealed, IV_BYTES)
  return SEALED_MARK + toBase64Url(out)
}

/** Opens a value sealed for the entry `key` of `userId`; null when it does not open. */
export async function openText(dataKey: CryptoKey, userId: string, key: string, stored: string): Promise<string | null> {
  if (!stored.startsWith(SEALED_MARK)) return null
  const bytes = fromBase64Url(stored.slice(SEALED_MARK.length))
  if (!bytes || bytes.length < IV_BYTES + 16) return null
  try {
    const plain = await subtleCrypto().decrypt(
      { name: 'AES-GCM', iv: bytes.subarray(0, IV_BYTES), additionalData: additionalData(userId, key) },
      dataKey,
      bytes.subarray(IV_BYTES),
    )
    return new TextDecoder('utf-8', { fatal: true }).decode(plain)
  } catch {
    return null
  }
}

/**
 * How the storage of a user stands: "opening" until its data key and entries are read; "sealed" once
 * they are (writes reach the page's storage sealed); "memory" when the secure store could not give a
 * data key (nothing is read from or written to the page's storage for this session: a locked or
 * unreachable keychain never makes the texts go to disk in the clear).
 */
export type SealedState = 'opening' | 'sealed' | 'memory'

/** The page's storage as one user's session uses it. */
export interface UserStorage extends KeyValueStorage {
  /** Settles when the user's entries have been opened (or the storage fell back to memory). */
  readonly ready: Promise<void>
  /**
   * Settles when the entries kept in the page's storage (the caches among them) can be read, which may
   * be before the durable store's entries (the outbox) are open and `ready` settles.
   */
  readonly cachesReady: Promise<void>
  /** True once `ready` has settled: reads answer what is stored. */
  readonly opened: boolean
  /** Settles when every write made so far has reached the page's storage. */
  flush(): Promise<void>
  /**
   * Writes `value` and settles once it is stored where a kill of the program right after cannot take
   * it (for the outbox: the durable store); rejects when it could not be stored.
   */
  writeDurably(key: string, value: string): Promise<void>
  /** Stops every later write to the page's storage and forgets what is held in memory. */
  close(): void
  /** At sign-out: closes, and removes the data key from the secure store. */
  discard(): Promise<void>
}

export interface SealedStorageOptions {
  /** Reports an entry dropped as unreadable (for diagnostics). */
  onDropped?: (key: string) => void
  /** Called when the storage is discarded. */
  onDiscard?: () => void
  /** Where the user's `isDurableKey` entries are kept; without it they stay in the page's storage. */
  durable?: DurableStore | null
}

/**
 * The storage of `userId` over `base`: the user's text-holding keys (`isSealedKey`) are sealed with
 * the data key from `secure`; every other key passes straight through.
 *
 * Data key: read from the secure store; when there is none, 32 random bytes are made and stored, and
 * entries still in the clear from before sealing existed are sealed once (read, sealed, written back).
 * Once a key exists, an entry in the clear is dropped like any other that does not open: it cannot
 * have been written by this page, and a queued message planted there would otherwise be sent.
 */
export class SealedStorage implements UserStorage {
  readonly ready: Promise<void>
  readonly cachesReady: Promise<void>
  private cachesOpened: () => void = () => {}
  private state: SealedState = 'opening'
  private dataKey: CryptoKey | null = null
  private closed = false
  /** Opened values of the user's sealed keys. */
  private readonly memory = new Map<string, string>()
  /** Keys written or removed since the storage was made: their stored value is stale. */
  private readonly touched = new Set<string>()
  /** Keys whose value in memory is what the page's storage holds. */
  private readonly onDisk = new Set<string>()
  /** Keys written while opening, to be sealed once the key is known. */
  private readonly waiting = new Set<string>()
  /** Per key, the number of the latest write: an older seal that finishes late is not stored. */
  private readonly versions = new Map<string, number>()
  private readonly inflight = new Set<Promise<void>>()
  /** Per durable key: the chain of its writes, the latest write asked for, the latest one on disk. */
  private readonly durableJobs = new Map<string, Promise<void>>()
  private readonly durableAsked = new Map<string, number>()
  private readonly durableDone = new Map<string, number>()

  constructor(
    private readonly base: KeyValueStorage,
    private readonly secure: KeyHolder,
    readonly userId: string,
    private readonly options: SealedStorageOptions = {},
  ) {
    this.cachesReady = new Promise((resolve) => (this.cachesOpened = resolve))
    this.ready = this.open()
    this.ready.finally(this.cachesOpened).catch(() => {})
  }

  /** "opening", "sealed" or "memory". */
  get status(): SealedState {
    return this.state
  }

  get opened(): boolean {
    return this.state !== 'opening'
  }

  private sealed(key: string): boolean {
    return isSealedKey(this.userId, key)
  }

  private durableOf(key: string): DurableStore | null {
    return (isDurableKey(this.userId, key) && this.options.durable) || null
  }

  private async open(): Promise<void> {
    let dataKey: CryptoKey
    let migrate = false
    // The key the page's first script read moments ago is the one the secure store holds.
    const offered = await takeOfferedKey(this.userId)?.catch(() => null)
    try {
      const name = dataKeyName(this.userId)
      const stored = offered ? null : await this.secure.get(name)
      const raw = rawDataKey(stored)
      if (offered) {
        dataKey = offered
      } else if (raw) {
        dataKey = await importDataKey(raw)
      } else {
        // No key yet: entries in the clear are from before sealing and are sealed now. A key that is
        // there but unreadable is replaced, and what it sealed is lost.
        migrate = stored === null
        const fresh = crypto.getRandomValues(new Uint8Array(KEY_BYTES))
        dataKey = await importDataKey(fresh)
        await this.secure.set(name, toBase64Url(fresh))
      }
    } catch {
      this.state = 'memory'
      this.waiting.clear()
      return
    }
    if (this.closed) return
    this.dataKey = dataKey
    await this.load(dataKey, migrate)
    if (this.closed) return
    this.cachesOpened()
    await this.loadDurable(dataKey)
    if (this.closed) return
    this.state = 'sealed'
    for (const key of this.waiting) void this.persist(key)
    this.waiting.clear()
  }

  /** Opens every stored entry of the user into memory; drops the ones that do not open. */
  private async load(dataKey: CryptoKey, migrate: boolean): Promise<void> {
    const keys = storedKeys(this.base).filter((k) => this.sealed(k))
    await Promise.all(
      keys.map(async (key) => {
        const stored = readGuarded(this.base, key)
        if (stored === null) return
        let plain: string | null
        let clear = false
        if (stored.startsWith(SEALED_MARK)) plain = await openText(dataKey, this.userId, key, stored)
        else {
          clear = true
          plain = migrate ? stored : null
        }
        if (this.closed || this.touched.has(key)) return
        if (plain === null) {
          this.options.onDropped?.(key)
          removeGuarded(this.base, key)
          return
        }
        this.memory.set(key, plain)
        if (clear) this.waiting.add(key)
        else this.onDisk.add(key)
      }),
    )
  }

  /**
   * Opens the durable store's entries of the user; they win over a copy in the page's storage, which
   * is then removed. An entry found only in the page's storage is written to the durable store once
   * the storage is open (and removed from the page's storage after that write).
   */
  private async loadDurable(dataKey: CryptoKey): Promise<void> {
    const durable = this.options.durable
    if (!durable) return
    const key = outboxKey(this.userId)
    let stored: string | null
    try {
      stored = await durable.get(key)
    } catch {
      // unreadable for now: what the page's storage holds is used, and the next write tries again
      return
    }
    if (this.closed || this.touched.has(key)) return
    const plain = stored === null ? null : await openText(dataKey, this.userId, key, stored)
    if (this.closed || this.touched.has(key)) return
    if (plain !== null) {
      this.memory.set(key, plain)
      this.onDisk.add(key)
      this.waiting.delete(key)
      removeGuarded(this.base, key)
      return
    }
    if (stored !== null) {
      this.options.onDropped?.(key)
      await durable.delete(key).catch(() => {})
    }
    if (this.memory.has(key)) this.waiting.add(key)
  }

  /**
   * Writes the latest value in memory of a durable key (or its removal) after the key's earlier
   * writes; a write that starts after later changes covers them too. Settles once a write covering
   * this call is on disk.
   */
  private durableWrite(key: string, durable: DurableStore): Promise<void> {
    const asked = (this.durableAsked.get(key) ?? 0) + 1
    this.durableAsked.set(key, asked)
    const previous = this.durableJobs.get(key) ?? Promise.resolve()
    const job = previous
      .catch(() => {})
      .then(async () => {
        if ((this.durableDone.get(key) ?? 0) >= asked) return
        const dataKey = this.dataKey
        if (this.closed || !dataKey) throw new Error('the storage is closed')
        const covers = this.durableAsked.get(key) ?? asked
        const value = this.memory.get(key)
        if (value === undefined) await durable.delete(key)
        else await durable.put(key, await sealText(dataKey, this.userId, key, value))
        this.durableDone.set(key, Math.max(this.durableDone.get(key) ?? 0, covers))
        if (value !== undefined && this.memory.get(key) === value) this.onDisk.add(key)
        // A copy from an earlier page in the page's storage has moved over.
        if (readGuarded(this.base, key) !== null) removeGuarded(this.base, key)
      })
    this.durableJobs.set(key, job)
    return job
  }

  /**
   * Seals the value in memory of `key` and stores it, unless a later write or removal came first.
   * Answers whether this value (or a later one) reached the store.
   */
  private persist(key: string): Promise<boolean> {
    const dataKey = this.dataKey
    const value = this.memory.get(key)
    if (this.closed || this.state !== 'sealed' || !dataKey || value === undefined) return Promise.resolve(false)
    const durable = this.durableOf(key)
    if (durable) {
      const job = this.durableWrite(key, durable).then(
        () => true,
        () => false,
      )
      const tracked = job.then(() => {}).finally(() => this.inflight.delete(tracked))
      this.inflight.add(tracked)
      return job
    }
    const version = (this.versions.get(key) ?? 0) + 1
    this.versions.set(key, version)
    let stored = false
    const job = sealText(dataKey, this.userId, key, value)
      .then((sealed) => {
        if (this.closed) return
        // A later write stores a newer value, which stands for this one.
        if (this.versions.get(key) !== version) return void (stored = true)
        if (this.store(key, sealed)) {
          this.onDisk.add(key)
          stored = true
        }
      })
      .catch(() => {})
      .finally(() => this.inflight.delete(job))
    this.inflight.add(job)
    return job.then(() => stored)
  }

  /**
   * Writes a sealed value. When the storage is full, the caches (which the server can give again)
   * make room for a queue or journal; a cache that does not fit is not written.
   */
  private store(key: string, sealed: string): boolean {
    try {
      this.base.setItem(key, sealed)
      return true
    } catch {
      if (key.startsWith(CACHE_KEY_PREFIX)) return false
      const caches = storedKeys(this.base).filter((k) => k.startsWith(CACHE_KEY_PREFIX))
      if (caches.length === 0) return false
      for (const k of caches) {
        removeGuarded(this.base, k)
        this.onDisk.delete(k)
      }
      try {
        this.base.setItem(key, sealed)
        return true
      } catch {
        return false
      }
    }
  }

  // ---- the storage interface ----

  get length(): number {
    return this.allKeys().length
  }

  key(index: number): string | null {
    return this.allKeys()[index] ?? null
  }

  /** The page storage's keys, then the ones held only in memory. */
  private allKeys(): string[] {
    const keys = storedKeys(this.base)
    const seen = new Set(keys)
    for (const key of this.memory.keys()) if (!seen.has(key)) keys.push(key)
    return keys
  }

  getItem(key: string): string | null {
    if (!this.sealed(key)) return this.base.getItem(key)
    return this.memory.get(key) ?? null
  }

  setItem(key: string, value: string): void {
    if (!this.sealed(key)) {
      this.base.setItem(key, value)
      return
    }
    if (this.closed) return
    this.touched.add(key)
    if (this.memory.get(key) === value && this.onDisk.has(key)) return
    this.memory.set(key, value)
    this.onDisk.delete(key)
    if (this.state === 'opening') this.waiting.add(key)
    else void this.persist(key)
  }

  async writeDurably(key: string, value: string): Promise<void> {
    if (!this.sealed(key)) {
      this.base.setItem(key, value)
      return
    }
    if (this.closed) throw new Error('the storage is closed')
    this.setItem(key, value)
    await this.ready
    if (this.closed) throw new Error('the storage is closed')
    // Without a data key this session keeps its texts in memory only: nothing is written anywhere.
    if (this.state === 'memory') return
    const durable = this.durableOf(key)
    if (durable) return this.durableWrite(key, durable)
    if (this.onDisk.has(key) && this.memory.get(key) === value) return
    if (!(await this.persist(key))) throw new Error('the storage is full')
  }

  removeItem(key: string): void {
    if (!this.sealed(key)) {
      this.base.removeItem(key)
      return
    }
    this.touched.add(key)
    this.memory.delete(key)
    this.onDisk.delete(key)
    this.waiting.delete(key)
    this.versions.set(key, (this.versions.get(key) ?? 0) + 1)
    const durable = this.durableOf(key)
    if (durable && this.state === 'sealed' && !this.closed) void this.durableWrite(key, durable).catch(() => {})
    this.base.removeItem(key)
  }

  async flush(): Promise<void> {
    await this.ready
    while (this.inflight.size > 0) await Promise.all([...this.inflight])
  }

  close(): void {
    this.closed = true
    this.memory.clear()
    this.waiting.clear()
    this.onDisk.clear()
  }

  async discard(): Promise<void> {
    this.close()
    this.options.onDiscard?.()
    const durable = this.options.durable
    if (durable) {
      // After the writes already under way, so that none of them brings the entry back.
      await Promise.all([...this.durableJobs.values()].map((job) => job.catch(() => {})))
      await durable.delete(outboxKey(this.userId)).catch(() => {})
    }
    await this.secure.del(dataKeyName(this.userId)).catch(() => {})
  }
}

/** The storage of a session whose data stays as it is stored (no sealing): tests and stand-ins. */
export function plainUserStorage(base: KeyValueStorage): UserStorage {
  return {
    ready: Promise.resolve(),
    cachesReady: Promise.resolve(),
    opened: true,
    flush: async () => {},
    writeDurably: async (key, value) => writeEvictingCaches(base, key, value),
    close: () => {},
    discard: async () => {},
    getItem: (key) => base.getItem(key),
    setItem: (key, value) => base.setItem(key, value),
    removeItem: (key) => base.removeItem(key),
    key: (index) => base.key(index),
    get length() {
      return base.length
    },
  }
}
