// Every key the app state keeps between runs, with its reader, and the wipe at sign-out.
//
// | key                                | store    | value                                   |
// |------------------------------------|----------|-----------------------------------------|
// | zelk.token                         | keychain | the session's bearer token              |
// | zelk.user                          | local    | the session's user id                   |
// | zelk.lang                          | local    | "ar", "ckb" or "en"                     |
// | zelk.lowData                       | local    | "1" or "0"                              |
// | zelk.cache.chats.{user}            | local    | JSON array of ChatSummary               |
// | zelk.cache.msgs.{user}.{chat}      | local    | JSON array of the chat's last 50 Message |
// | zelk.outbox.{user}                 | local    | JSON array of OutboxItem                |
//
// The uploads keep "zelk.uploads.{user}" and "zelk.sealed.{user}"; the MLS start-up keeps
// "zelk.mls.device" in the keychain.
//
// The values of a user's cache, outbox, upload and seal keys hold texts the user wrote or received:
// they are stored sealed under the user's data key, "zelk.data." + 32 hex digits of the SHA-256 of the
// user id, in the keychain (../lib/sealed-storage.ts); sign-out removes the key with the data.
import type { ChatSummary, Message } from '../api/contract'
import { DEFAULT_LANG, isLang, type Lang } from '../texts/brand'

/** The page's key-value storage (local storage in the webview). */
export interface PageStorage {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
  removeItem(key: string): void
  key(index: number): string | null
  readonly length: number
}

/** The secure store's three operations (the keychain on the desktop). */
export interface SecureStore {
  get(key: string): Promise<string | null>
  set(key: string, value: string): Promise<void>
  del(key: string): Promise<void>
}

export const KEYS = {
  token: 'zelk.token',
  user: 'zelk.user',
  lang: 'zelk.lang',
  lowData: 'zelk.lowData',
  chats: (userId: string) => `zelk.cache.chats.${userId}`,
  messages: (userId: string, chatId: string) => `zelk.cache.msgs.${userId}.${chatId}`,
  outbox: (userId: string) => `zelk.outbox.${userId}`,
} as const

/** Messages of a chat kept in its cache. */
export const MESSAGE_CACHE_SIZE = 50

/** A read that fails reads as nothing stored. */
export function readItem(storage: PageStorage, key: string): string | null {
  try {
    return storage.getItem(key)
  } catch {
    return null
  }
}

/** A best-effort write: answers whether it was stored. */
export function writeItem(storage: PageStorage, key: string, value: string): boolean {
  try {
    storage.setItem(key, value)
    return true
  } catch {
    return false
  }
}

function readArray(storage: PageStorage, key: string): unknown[] | null {
  const text = readItem(storage, key)
  if (text === null) return null
  try {
    const value: unknown = JSON.parse(text)
    return Array.isArray(value) ? value : null
  } catch {
    return null
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null

/** The stored language, or the default for anything that is not one of ours. */
export function readLang(storage: PageStorage): Lang {
  const value = readItem(storage, KEYS.lang)
  return isLang(value) ? value : DEFAULT_LANG
}

export function readLowData(storage: PageStorage): boolean {
  return readItem(storage, KEYS.lowData) === '1'
}

/** The cached chat list: only elements with a string id are kept. */
export function readCachedChats(storage: PageStorage, userId: string): ChatSummary[] | null {
  const list = readArray(storage, KEYS.chats(userId))
  return list ? (list.filter((c) => isObject(c) && typeof c.id === 'string') as unknown as ChatSummary[]) : null
}

/** The cached messages of a chat: only elements with a string id and a numeric seq are kept. */
export function readCachedMessages(storage: PageStorage, userId: string, chatId: string): Message[] | null {
  const list = readArray(storage, KEYS.messages(userId, chatId))
  if (!list) return null
  return list.filter((m) => isObject(m) && typeof m.id === 'string' && typeof m.seq === 'number') as unknown as Message[]
}

/** Removes the caches, which the server can give again, to make room; answers whether any went. */
export function evictCaches(storage: PageStorage): boolean {
  const keys = allKeys(storage).filter((k) => k.startsWith('zelk.cache.'))
  for (const key of keys) remove(storage, key)
  return keys.length > 0
}

/** Every key of the storage, read before anything is removed (removal shifts the indices). */
function allKeys(storage: PageStorage): string[] {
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

function remove(storage: PageStorage, key: string): void {
  try {
    storage.removeItem(key)
  } catch {
    // ignored: the wipe goes on
  }
}

const WIPED_PREFIXES = ['zelk.cache.', 'zelk.outbox.', 'zelk.uploads.', 'zelk.sealed.']

/**
 * Removes the signed-in user's local data, ignoring every failure: the caches, outbox, upload and
 * sealed journals, the token and the user id; then the keychain's token; then the end-to-end records
 * and the keys that their index lists. The language, the low-data choice and the MLS device id stay.
 */
export async function wipeLocalData(storage: PageStorage, secure: Pick<SecureStore, 'del'>): Promise<void> {
  for (const key of allKeys(storage)) {
    if (WIPED_PREFIXES.some((p) => key.startsWith(p))) remove(storage, key)
  }
  remove(storage, KEYS.token)
  remove(storage, KEYS.user)
  await secure.del(KEYS.token).catch(() => {})
  for (const key of allKeys(storage)) {
    if (key.startsWith('zelk.e2e.')) remove(storage, key)
  }
  let listed: unknown = []
  try {
    listed = JSON.parse(readItem(storage, 'zelk.e2eindex') ?? '[]')
  } catch {
    listed = []
  }
  if (Array.isArray(listed)) for (const key of listed) if (typeof key === 'string') remove(storage, key)
  remove(storage, 'zelk.e2eindex')
}

/**
 * The page's storage as one session may use it: once `open()` answers false every write and removal
 * is dropped, so a journal or cache write that lands after sign-out never brings the data back.
 */
export function sessionStorageOf(
  storage: PageStorage & { ready?: Promise<void> },
  open: () => boolean,
): PageStorage & { ready?: Promise<void> } {
  return {
    // A sealed storage's entries can be read once it has opened them.
    ready: storage.ready,
    getItem: (key) => (open() ? storage.getItem(key) : null),
    setItem: (key, value) => {
      if (open()) storage.setItem(key, value)
    },
    removeItem: (key) => {
      if (open()) storage.removeItem(key)
    },
    key: (index) => storage.key(index),
    get length() {
      return storage.length
    },
  }
}
