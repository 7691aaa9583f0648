// Every key the page keeps between runs, in one table: where it is stored, how a stored value is
// checked, what a reader takes when it is absent or fails the check, and whether sign-out removes it
// (and which step does). The sign-out wipe of local data walks this table; nothing else decides what
// goes.
//
// | key                                   | store    | value                               | at sign-out           |
// |---------------------------------------|----------|-------------------------------------|-----------------------|
// | zelk.user                             | local    | the session's user id               | removed               |
// | zelk.cache.chats.{user}               | local    | JSON array of ChatSummary (sealed)  | removed               |
// | zelk.cache.me.{user}                  | local    | JSON object, own profile (sealed)   | removed               |
// | zelk.cache.msgs.{user}.{chat}         | local    | JSON array of Message (sealed)      | removed               |
// | zelk.cache.stickers.recent.{user}     | local    | JSON array of sticker references    | removed               |
// | zelk.cache.friendInvite.{user}        | local    | JSON object, the friend invite      | removed               |
// | zelk.cache.startScreen.{user}         | local    | JSON, chat list's picture (sealed)  | removed               |
// | zelk.outbox.{user}                    | local    | JSON array of OutboxItem (sealed)   | removed               |
// | zelk.uploads.{user}                   | local    | JSON array, upload journal (sealed) | removed               |
// | zelk.sealed.{user}                    | local    | JSON object, seal journal (sealed)  | removed               |
// | zelk.token                            | keychain | the session's bearer token          | removed               |
// | zelk.e2e.{name}                       | local    | end-to-end records (other builds)   | removed               |
// | zelk.e2eindex                         | local    | JSON array of further record keys   | removed, with those   |
// | zelk.mls.device                       | keychain | the MLS device's id                 | removed by MLS wipe   |
// | zelk.data.{hash}                      | keychain | the user's data key                 | removed with the data |
// | zelk.lang                             | local    | "ar", "ckb" or "en"                 | kept                  |
// | zelk.lowData                          | local    | "1" or "0"                          | kept                  |
// | zelk.stickers.catalog                 | local    | JSON object, the sticker catalogue  | kept                  |
// | zelk.cache.startScreen                | local    | JSON, signed-out screen's picture   | kept                  |
// | zelk.friendInvite.pending             | local    | a friend code waiting for sign-in   | kept                  |
// | zelk.friendInvite.referrerRead        | local    | "1"                                 | kept                  |
//
// "Sealed" values are kept sealed under the user's data key (../lib/sealed-storage.ts); their check
// applies to the opened text. A keychain key lives in the page's storage where there is no shell.
import { normalizeFriendCode } from '@/shared/lib/friend-codes'
import {
  DATA_KEY_PREFIX,
  E2E_INDEX_KEY,
  E2E_KEY_PREFIX,
  FRIEND_INVITE_CACHE,
  LANG_KEY,
  LOW_DATA_KEY,
  MLS_DEVICE_KEY,
  PENDING_FRIEND_CODE_KEY,
  RECENT_STICKERS_KEY,
  REFERRER_READ_KEY,
  START_SCREEN_KEY,
  STICKER_CATALOG_KEY,
  TOKEN_KEY,
  USER_KEY,
  chatListKey,
  messageCachePrefix,
  profileKey,
  outboxKey,
  sealJournalKey,
  startScreenKey,
  uploadJournalKey,
} from '@/shared/lib/storage-keys'
import { readGuarded, removeGuarded, storedKeys } from '@/shared/lib/local-store'
import { DEFAULT_LANG, isLang } from '@/shared/texts/brand'

/**
 * Who removes a key at sign-out: the local-data wipe below; the MLS device's wipe (which deletes the
 * device's database first); the discard of the user's sealed storage (after the data it sealed); or
 * nobody ("kept").
 */
export type SignOutStep = 'wipe' | 'mls' | 'discard' | 'kept'

export interface PersistedKey {
  /** The key; "{user}", "{chat}", "{hash}" and "{name}" stand for the parts that vary. */
  name: string
  store: 'local' | 'keychain'
  /** Whether a stored key is one of this row's. */
  matches(key: string): boolean
  /** Whether a stored value is one its reader takes; any other value reads as `fallback`. */
  valid(value: string): boolean
  /** What a reader takes when the key is absent or its value is not valid. */
  fallback: unknown
  signOut: SignOutStep
  /** The value lists further keys, removed with it. */
  listsKeys?: true
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

/** A matcher for a key with "{...}" parts, each standing for one or more characters. */
function shaped(name: string): (key: string) => boolean {
  const regex = new RegExp(
    `^${name
      .split(/\{[a-z]+\}/)
      .map(escape)
      .join('.+')}$`,
  )
  return (key) => regex.test(key)
}

function json(check: (value: unknown) => boolean): (value: string) => boolean {
  return (value) => {
    try {
      return check(JSON.parse(value))
    } catch {
      return false
    }
  }
}

const isArray = json(Array.isArray)
const isObject = json((v) => typeof v === 'object' && v !== null && !Array.isArray(v))
const isText = (value: string) => value.length > 0
const anything = () => true

function row(
  name: string,
  store: PersistedKey['store'],
  valid: PersistedKey['valid'],
  fallback: unknown,
  signOut: SignOutStep,
): PersistedKey {
  return { name, store, matches: name.includes('{') ? shaped(name) : (key) => key === name, valid, fallback, signOut }
}

/** Every key the page keeps, in the order sign-out removes them. */
export const PERSISTED_KEYS: readonly PersistedKey[] = [
  row(USER_KEY, 'local', isText, null, 'wipe'),
  row(chatListKey('{user}'), 'local', isArray, [], 'wipe'),
  row(profileKey('{user}'), 'local', isObject, null, 'wipe'),
  row(`${messageCachePrefix('{user}')}{chat}`, 'local', isArray, [], 'wipe'),
  row(`${RECENT_STICKERS_KEY}{user}`, 'local', isArray, [], 'wipe'),
  row(`${FRIEND_INVITE_CACHE}{user}`, 'local', isObject, null, 'wipe'),
  row(startScreenKey('{user}'), 'local', isObject, null, 'wipe'),
  row(outboxKey('{user}'), 'local', isArray, [], 'wipe'),
  row(uploadJournalKey('{user}'), 'local', isArray, [], 'wipe'),
  row(sealJournalKey('{user}'), 'local', isObject, {}, 'wipe'),
  row(TOKEN_KEY, 'keychain', isText, null, 'wipe'),
  row(`${E2E_KEY_PREFIX}{name}`, 'local', anything, null, 'wipe'),
  {
    ...row(
      E2E_INDEX_KEY,
      'local',
      json((v) => Array.isArray(v) && v.every((k) => typeof k === 'string')),
      [],
      'wipe',
    ),
    listsKeys: true,
  },
  row(MLS_DEVICE_KEY, 'keychain', isText, null, 'mls'),
  row(`${DATA_KEY_PREFIX}{hash}`, 'keychain', isText, null, 'discard'),
  row(LANG_KEY, 'local', isLang, DEFAULT_LANG, 'kept'),
  row(LOW_DATA_KEY, 'local', (v) => v === '1' || v === '0', '0', 'kept'),
  row(STICKER_CATALOG_KEY, 'local', isObject, null, 'kept'),
  row(START_SCREEN_KEY, 'local', isObject, null, 'kept'),
  row(PENDING_FRIEND_CODE_KEY, 'local', (v) => normalizeFriendCode(v) !== null, null, 'kept'),
  row(REFERRER_READ_KEY, 'local', (v) => v === '1', null, 'kept'),
]

/** The row of a stored key, or null for a key the page does not keep. */
export function persistedKeyOf(key: string): PersistedKey | null {
  return PERSISTED_KEYS.find((r) => r.matches(key)) ?? null
}

/** The row of the key `name` exactly as the table writes it. */
export function persistedKey(name: string): PersistedKey {
  const found = PERSISTED_KEYS.find((r) => r.name === name)
  if (!found) throw new Error(`no persisted key ${name}`)
  return found
}

/** The page's key-value storage (local storage in the webview). */
export interface KeyStorage {
  getItem(key: string): string | null
  removeItem(key: string): void
  key(index: number): string | null
  readonly length: number
}

/** The keys listed in a stored value (an absent or unreadable list lists none). */
function listedKeys(storage: KeyStorage, key: string): string[] {
  let value: unknown
  try {
    value = JSON.parse(readGuarded(storage, key) ?? '[]')
  } catch {
    value = []
  }
  return Array.isArray(value) ? value.filter((k): k is string => typeof k === 'string') : []
}

/**
 * Removes the local data of signed-in users, walking the table in its order and ignoring every
 * failure of the storage: for each row that the wipe removes, its keys in the page's storage, then
 * (a keychain row) its keychain entry, and (an index row) the keys it lists before itself. The
 * language, the low-data choice and what other steps remove stay.
 */
export async function wipeLocalData(storage: KeyStorage, secure: { del(key: string): Promise<void> }): Promise<void> {
  for (const entry of PERSISTED_KEYS) {
    if (entry.signOut !== 'wipe') continue
    for (const key of storedKeys(storage)) {
      if (!entry.matches(key)) continue
      if (entry.listsKeys) for (const listed of listedKeys(storage, key)) removeGuarded(storage, listed)
      removeGuarded(storage, key)
    }
    if (entry.store === 'keychain') await secure.del(entry.name).catch(() => {})
  }
}
