// The app state's reads and writes of the page's storage. Which keys there are, how their values are
// checked, what a reader takes in their place and what sign-out removes: the persisted-keys table
// (./persisted-keys.ts), which the sign-out wipe walks.
//
// The values of a user's cache, outbox, upload and seal keys hold texts the user wrote or received:
// they are stored sealed under the user's data key, "zelk.data." + 32 hex digits of the SHA-256 of the
// user id, in the keychain (../lib/sealed-storage.ts); sign-out removes the key with the data.
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { Profile } from '@/platform/api/contract/me'
import type { Message } from '@/platform/api/contract/messages'
import {
  CACHE_KEY_PREFIX,
  LANG_KEY,
  LOW_DATA_KEY,
  TOKEN_KEY,
  USER_KEY,
  chatListKey,
  messageCacheKey,
  outboxKey,
  profileKey,
} from '@/shared/lib/storage-keys'
import { removeGuarded, storedKeys } from '@/shared/lib/local-store'
import type { Lang } from '@/shared/texts/brand'
import { persistedKey } from './persisted-keys'

export { wipeLocalData } from './persisted-keys'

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
  token: TOKEN_KEY,
  user: USER_KEY,
  lang: LANG_KEY,
  lowData: LOW_DATA_KEY,
  chats: chatListKey,
  profile: profileKey,
  messages: messageCacheKey,
  outbox: outboxKey,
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

/** A stored value that its row's check accepts, or the row's fallback. */
function readChecked<T>(storage: PageStorage, key: string): T {
  const entry = persistedKey(key)
  const value = readItem(storage, key)
  return (value !== null && entry.valid(value) ? value : entry.fallback) as T
}

/** The stored language, or the default for anything that is not one of ours. */
export function readLang(storage: PageStorage): Lang {
  return readChecked<Lang>(storage, LANG_KEY)
}

export function readLowData(storage: PageStorage): boolean {
  return readChecked<string>(storage, LOW_DATA_KEY) === '1'
}

/** The cached chat list: only elements with a string id are kept. */
export function readCachedChats(storage: PageStorage, userId: string): ChatSummary[] | null {
  const list = readArray(storage, KEYS.chats(userId))
  return list ? (list.filter((c) => isObject(c) && typeof c.id === 'string') as unknown as ChatSummary[]) : null
}

/** The cached own profile: an object with string `id` and `displayName`, else null. */
export function readCachedProfile(storage: PageStorage, userId: string): Profile | null {
  const text = readItem(storage, KEYS.profile(userId))
  if (text === null) return null
  try {
    const value: unknown = JSON.parse(text)
    return isObject(value) && value.id === userId && typeof value.displayName === 'string' ? (value as Profile) : null
  } catch {
    return null
  }
}

/** The cached messages of a chat: only elements with a string id and a numeric seq are kept. */
export function readCachedMessages(storage: PageStorage, userId: string, chatId: string): Message[] | null {
  const list = readArray(storage, KEYS.messages(userId, chatId))
  if (!list) return null
  return list.filter((m) => isObject(m) && typeof m.id === 'string' && typeof m.seq === 'number') as unknown as Message[]
}

/** Removes the caches, which the server can give again, to make room; answers whether any went. */
export function evictCaches(storage: PageStorage): boolean {
  const keys = storedKeys(storage).filter((k) => k.startsWith(CACHE_KEY_PREFIX))
  // A key that cannot be removed stays; the others go all the same.
  for (const key of keys) removeGuarded(storage, key)
  return keys.length > 0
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
