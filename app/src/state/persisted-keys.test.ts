// The persisted-keys table against a signed-out profile: a session of the app state over the real test
// server and a sealed user storage, with every other key the page keeps put in place beside it, is
// signed out; then every key the table keeps is still there unchanged, every other key is gone, and
// no key was stored that the table does not list.
import assert from 'node:assert/strict'
import { after, afterEach, before, test } from 'node:test'
import { startHarness, type Harness } from '../../../testserver/src/testing.ts'
import { SealedStorage, dataKeyName } from '@/shared/lib/sealed-storage'
import {
  E2E_INDEX_KEY,
  chatListKey,
  MLS_DEVICE_KEY,
  PENDING_FRIEND_CODE_KEY,
  REFERRER_READ_KEY,
  START_SCREEN_KEY,
  STICKER_CATALOG_KEY,
  friendInviteKey,
  messageCacheKey,
  outboxKey,
  recentStickersKey,
  sealJournalKey,
  startScreenKey,
  uploadJournalKey,
} from '@/shared/lib/storage-keys'
import { wipeMls } from '@/platform/mls/start'
import { PERSISTED_KEYS, persistedKeyOf } from './persisted-keys'
import { waitFor } from '../../../tests/support/wait.mjs'
import { rig, type Rig } from '../../test/support/state-fixtures'

let h: Harness
const rigs: Rig[] = []

before(async () => {
  h = await startHarness()
})
after(async () => {
  await h?.close()
})
afterEach(() => {
  for (const r of rigs.splice(0)) r.store.dispose()
})

/** Every stored key and its value, as "local {key}" or "keychain {key}". */
function profile(r: Rig): Map<string, string | null> {
  const out = new Map<string, string | null>(r.storage.keys().map((k) => [`local ${k}`, r.storage.getItem(k)]))
  for (const [k, v] of r.keychain.items) out.set(`keychain ${k}`, v)
  return out
}

const split = (place: string): ['local' | 'keychain', string] => {
  const at = place.indexOf(' ')
  return [place.slice(0, at) as 'local' | 'keychain', place.slice(at + 1)]
}

test('sign-out leaves exactly the keys the table keeps, each unchanged', async () => {
  const r = rig(h)
  rigs.push(r)
  r.deps.openUserStorage = (userId) => new SealedStorage(r.storage, r.keychain, userId)
  const deleted: string[] = []
  // The MLS device's wipe as the page runs it; only the device's database is a stand-in. No engine
  // runs in this rig, so the wipe takes the device id from the keychain.
  r.deps.wipeMls = () =>
    wipeMls(null, {
      storage: r.keychain,
      loadAdapter: async () => ({
        openDevice: async () => {
          throw new Error('not here')
        },
        deleteDevice: async (name) => void deleted.push(name),
      }),
    })

  const u = await h.user('Ana')
  const peer = await h.user('Bo')
  await r.store.restore()
  r.store.actions.setLang('en')
  r.store.actions.setLowData(true)
  await r.store.signIn(u.token, u.userId)
  await waitFor(() => r.store.getSnapshot().chatListLoaded, 'the chat list')

  // What the desktop session does not write in this rig, as the page's other parts (or another build,
  // or an earlier user) leave it.
  const local: [string, string][] = [
    [messageCacheKey(u.userId, 'chat-1'), '[]'],
    [messageCacheKey(peer.userId, 'chat-2'), '[]'],
    [recentStickersKey(u.userId), '[]'],
    [friendInviteKey(u.userId), '{"link":"https://example.test/i/abc"}'],
    [outboxKey(peer.userId), '[]'],
    [uploadJournalKey(peer.userId), '[]'],
    [sealJournalKey(peer.userId), '{}'],
    ['zelk.e2e.thread.1', 'record'],
    ['legacy-record-listed', 'record'],
    [E2E_INDEX_KEY, '["legacy-record-listed"]'],
    [STICKER_CATALOG_KEY, '{"packs":[]}'],
    [PENDING_FRIEND_CODE_KEY, 'ABCD2345'],
    [REFERRER_READ_KEY, '1'],
    [START_SCREEN_KEY, '{"v":1,"screen":"login"}'],
  ]
  for (const [key, value] of local) r.storage.setItem(key, value)
  await r.keychain.set(MLS_DEVICE_KEY, 'device-7')
  // The user's data key is made when the sealed storage opens, and the caches are written through it.
  await waitFor(() => r.keychain.items.has(dataKeyName(u.userId)), "the user's data key")
  await waitFor(() => r.storage.items.has(chatListKey(u.userId)), 'the sealed chat-list cache')
  // The own profile is kept once the server's answer to it came, which may be after the chat list's.
  await waitFor(() => r.storage.items.has(`zelk.cache.me.${u.userId}`), 'the sealed own profile')
  // The chat list's picture, kept as the chat list keeps it.
  r.store.keepStartPicture('{"v":1,"screen":"chats"}', true)
  await waitFor(() => r.storage.items.get(startScreenKey(u.userId))?.startsWith('zs1.'), "the chat list's sealed picture")

  // A key listed by the end-to-end index need not be one of the page's own.
  const listed = new Set(['legacy-record-listed'])
  const before = profile(r)
  for (const [place] of before) {
    const [store, key] = split(place)
    if (listed.has(key)) continue
    const entry = persistedKeyOf(key)
    assert.ok(entry, `${place} is a key the table lists`)
    assert.equal(entry.store, store, `${place} is kept where the table says`)
  }
  // Every row is in the profile, so that each one is checked below.
  for (const entry of PERSISTED_KEYS) {
    assert.ok(
      [...before.keys()].some((place) => entry.matches(split(place)[1])),
      `the profile holds a key of ${entry.name}`,
    )
  }

  await r.store.signOut()

  const after = profile(r)
  for (const [place, value] of before) {
    const key = split(place)[1]
    const kept = !listed.has(key) && persistedKeyOf(key)!.signOut === 'kept'
    if (kept) assert.equal(after.get(place), value, `${place} is kept unchanged`)
    else assert.equal(after.has(place), false, `${place} is removed`)
  }
  for (const place of after.keys()) assert.ok(before.has(place), `${place} was not written after the wipe`)
  assert.deepEqual(deleted, ['mls-device-7'], "the MLS device's database is deleted with its id")
  assert.equal(r.store.getSnapshot().lang, 'en')
})
