// The app state's session: restoring it, starting it, signing in and out, and what storage and the
// keychain hold at each point. Real test server over HTTPS and WSS; the state's own timers on a fake
// clock.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import type { Harness } from '../../../testserver/src/testing.ts'
import { TestClient } from '../../../testserver/src/test-client.ts'
import type { ChatSummary } from '@/platform/api/contract/chats'
import { SecureStorageError } from '@/platform/desktop/secure-storage'
import { rig, serverSuite, type Rig } from '../../test/support/state-fixtures'
import { waitFor } from '../../../tests/support/wait.mjs'

let h: Harness
const rigs: Rig[] = []
serverSuite(rigs, (started) => (h = started))

function make(...args: Parameters<typeof rig> extends [unknown, ...infer R] ? R : never): Rig {
  const r = rig(h, ...args)
  rigs.push(r)
  return r
}

const online = (r: Rig) => waitFor(() => r.store.getSnapshot().online, 'the realtime hello')

describe('restoring the stored session', () => {
  type Row = {
    name: string
    user?: boolean
    token?: boolean
    lang?: string
    lowData?: string
    signedIn: boolean
    wantLang: string
    wantLowData: boolean
  }
  const ROWS: Row[] = [
    { name: 'both keys', user: true, token: true, signedIn: true, wantLang: 'ar', wantLowData: false },
    { name: 'user id without token', user: true, signedIn: false, wantLang: 'ar', wantLowData: false },
    { name: 'token without user id', token: true, signedIn: false, wantLang: 'ar', wantLowData: false },
    { name: 'unknown language', lang: 'fr', signedIn: false, wantLang: 'ar', wantLowData: false },
    { name: 'stored language and low data', lang: 'en', lowData: '1', signedIn: false, wantLang: 'en', wantLowData: true },
    { name: 'low data other than "1"', lang: 'ckb', lowData: 'true', signedIn: false, wantLang: 'ckb', wantLowData: false },
  ]
  for (const row of ROWS) {
    test(row.name, async () => {
      const u = await h.user()
      const r = make()
      if (row.user) r.storage.setItem('zelk.user', u.userId)
      if (row.token) r.keychain.items.set('zelk.token', u.token)
      if (row.lang) r.storage.setItem('zelk.lang', row.lang)
      if (row.lowData) r.storage.setItem('zelk.lowData', row.lowData)
      await r.store.restore()
      const s = r.store.getSnapshot()
      assert.equal(s.ready, true)
      assert.equal(s.lang, row.wantLang)
      assert.equal(s.lowData, row.wantLowData)
      assert.equal(s.token !== null, row.signedIn)
      assert.equal(s.userId !== null, row.signedIn)
      assert.equal(r.api.token, row.signedIn ? u.token : null)
      if (row.signedIn) await online(r)
      else assert.deepEqual(r.order, [])
    })
  }

  test('a keychain that cannot be read keeps the session: the failure is shown and the read retried', async () => {
    const u = await h.user()
    const r = make()
    r.storage.setItem('zelk.user', u.userId)
    r.keychain.items.set('zelk.token', u.token)
    r.keychain.failGet = new SecureStorageError('keychain', 'keychain: the collection is locked')
    await r.store.restore()
    let s = r.store.getSnapshot()
    assert.equal(s.ready, false)
    assert.equal((s.restoreError as SecureStorageError).code, 'keychain')
    assert.equal(r.storage.getItem('zelk.user'), u.userId, 'nothing of the session is dropped')
    // still locked at the first retry
    await r.clock.advance(5_000)
    assert.equal(r.store.getSnapshot().ready, false)
    r.keychain.failGet = null
    await r.clock.advance(14_999)
    assert.equal(r.store.getSnapshot().ready, false, 'the second retry waits 15 s')
    await r.clock.advance(1)
    s = r.store.getSnapshot()
    assert.equal(s.ready, true)
    assert.equal(s.restoreError, null)
    assert.equal(s.userId, u.userId)
    await online(r)
  })

  test('a keychain failure without a stored user id simply starts signed out', async () => {
    const r = make()
    r.keychain.failGet = new SecureStorageError('keychain', 'keychain: unreachable')
    await r.store.restore()
    const s = r.store.getSnapshot()
    assert.equal(s.ready, true)
    assert.equal(s.restoreError, null)
    assert.equal(s.token, null)
  })
})

describe('session start', () => {
  test('starts MLS, receipts, outbox and uploads, then the cached list, refresh, profile and connection', async () => {
    const u = await h.user('Ana')
    const peer = await h.user('Bo')
    const r = make()
    const cached: ChatSummary[] = [{ id: 'cached-1', kind: 'group', title: 'old', mls: false } as ChatSummary]
    r.storage.setItem(`zelk.cache.chats.${u.userId}`, JSON.stringify(cached))
    const direct = await new TestClient(peer.token, { baseUrl: h.origin, fetch: h.fetch }).direct(u.userId)
    const held = r.gate.hold('GET', '/chats')
    await h.clearLog()
    await r.store.signIn(u.token, u.userId)
    assert.deepEqual(r.order, ['startMls', 'receipts', 'uploads', 'connect'])
    assert.deepEqual(
      r.store.getSnapshot().chats.map((c) => c.id),
      ['cached-1'],
      'the cached list shows while the refresh is out',
    )
    // The server's list replaces it once the answer comes, and is cached. (A second read may be held
    // beside the first by the time a busy machine looks: the connection's coming online reads it too.)
    await waitFor(() => held.count() >= 1, 'the held refresh')
    held.release()
    await waitFor(() => r.store.getSnapshot().chats[0]?.id === direct.id, 'the server list')
    assert.deepEqual(
      JSON.parse(r.storage.getItem(`zelk.cache.chats.${u.userId}`)!).map((c: ChatSummary) => c.id),
      [direct.id],
    )
    await waitFor(() => r.store.getSnapshot().me?.name === 'Ana', 'the profile')
    await online(r)
    const paths = (await h.log()).map((e) => `${e.method} ${e.path}`)
    assert.ok(paths.includes('GET /chats') && paths.includes('GET /me'), paths.join(', '))
  })
})

test('a start whose profile request does not get through shows the profile read last time', async () => {
  const u = await h.user('Ana')
  const first = make()
  await first.store.signIn(u.token, u.userId)
  await waitFor(() => first.storage.getItem(`zelk.cache.me.${u.userId}`) !== null, 'the cached profile')
  // The next run, with the same storage, whose profile request hangs (the server out of reach).
  const next = make()
  for (const [key, value] of first.storage.items) next.storage.setItem(key, value)
  next.keychain.items.set('zelk.token', u.token)
  const held = next.gate.hold('GET', '/me')
  await next.store.restore()
  await waitFor(() => held.count() === 1, 'the held profile request')
  await waitFor(() => next.store.getSnapshot().me, 'the profile from the cache')
  assert.equal(next.store.getSnapshot().me?.displayName, 'Ana')
})

describe('signing in', () => {
  test('a refused keychain write leaves the page signed out with no token anywhere', async () => {
    const u = await h.user()
    const r = make()
    await r.store.restore()
    r.keychain.failSet = new SecureStorageError('keychain', 'keychain: refused')
    await assert.rejects(r.store.signIn(u.token, u.userId), /refused/)
    const s = r.store.getSnapshot()
    assert.equal(s.token, null)
    assert.equal(r.api.token, null)
    assert.equal(r.storage.getItem('zelk.user'), null)
    assert.deepEqual(r.order, [], 'nothing of a session started')
    // A call made now goes out without the refused token.
    await h.clearLog()
    await assert.rejects(r.api.chats(), (e: { status?: number }) => e.status === 401)
    const [logged] = await h.log()
    assert.equal(logged!.headers.authorization, undefined)
  })

  test('a full storage is made room in for the user id by dropping caches', async () => {
    const u = await h.user()
    const r = make()
    await r.store.restore()
    r.storage.setItem('zelk.cache.chats.someone', '[]')
    let refused = 0
    r.storage.failWrites = (key) => key === 'zelk.user' && r.storage.items.has('zelk.cache.chats.someone') && ++refused > 0
    await r.store.signIn(u.token, u.userId)
    assert.equal(r.storage.getItem('zelk.user'), u.userId)
    assert.equal(refused, 1)
    await online(r)
  })

  test('a user id that cannot be stored at all fails the sign-in and takes the token back out', async () => {
    const u = await h.user()
    const r = make()
    await r.store.restore()
    r.storage.failWrites = (key) => key === 'zelk.user'
    await assert.rejects(r.store.signIn(u.token, u.userId))
    assert.equal(r.keychain.items.get('zelk.token'), undefined)
    assert.equal(r.store.getSnapshot().token, null)
    assert.equal(r.api.token, null)
  })
})

describe('signing out', () => {
  test('storage and keychain hold what the persistence table says before and after', async () => {
    const u = await h.user()
    const r = make()
    await r.store.restore()
    r.store.actions.setLang('en')
    await r.store.signIn(u.token, u.userId)
    await online(r)
    await waitFor(() => r.storage.getItem(`zelk.cache.chats.${u.userId}`) !== null, 'the chat cache')
    await waitFor(() => r.storage.getItem(`zelk.cache.me.${u.userId}`) !== null, 'the own profile')
    r.storage.setItem(`zelk.uploads.${u.userId}`, '[]')
    r.storage.setItem(`zelk.sealed.${u.userId}`, '{}')
    r.storage.setItem(`zelk.outbox.${u.userId}`, '[]')
    r.storage.setItem('zelk.e2e.k1', 'x')
    r.storage.setItem('zelk.e2eindex', JSON.stringify(['e2e-listed']))
    r.storage.setItem('e2e-listed', 'x')
    r.keychain.items.set('zelk.mls.device', 'd1')
    assert.deepEqual(r.storage.keys(), [
      'e2e-listed',
      `zelk.cache.chats.${u.userId}`,
      `zelk.cache.me.${u.userId}`,
      'zelk.e2e.k1',
      'zelk.e2eindex',
      'zelk.lang',
      `zelk.outbox.${u.userId}`,
      `zelk.sealed.${u.userId}`,
      `zelk.uploads.${u.userId}`,
      'zelk.user',
    ])
    assert.equal(r.keychain.items.get('zelk.token'), u.token)

    await h.clearLog()
    await r.store.signOut()
    assert.deepEqual(r.storage.keys(), ['zelk.lang'])
    assert.deepEqual([...r.keychain.items.keys()], ['zelk.mls.device'], 'the device id is the MLS wipe’s to remove')
    assert.equal(r.wiped.length, 1)
    const s = r.store.getSnapshot()
    assert.equal(s.token, null)
    assert.equal(s.userId, null)
    assert.deepEqual(s.chats, [])
    assert.equal(s.me, null)
    assert.equal(s.mlsState, 'off')
    assert.equal(r.api.token, null)
    assert.deepEqual(r.uploads[0]!.calls.includes('cancelAll'), true)
    const logged = (await h.log()).map((e) => `${e.method} ${e.path}`)
    assert.deepEqual(logged, ['POST /auth/logout'])
  })

  test('a session-ending close signs out once, and a second sign-out meanwhile joins the first', async () => {
    const u = await h.user()
    const r = make()
    await r.store.restore()
    await r.store.signIn(u.token, u.userId)
    await online(r)
    await h.clearLog()
    const logout = r.gate.hold('POST', '/auth/logout')
    await h.control('POST', 'close-sockets', { code: 4001, reason: 'session ended', userId: u.userId })
    await waitFor(() => logout.count() === 1, 'the logout request')
    const again = r.store.signOut()
    logout.release()
    await again
    await waitFor(() => r.store.getSnapshot().token === null, 'the signed-out state')
    const logged = (await h.log()).filter((e) => e.path === '/auth/logout')
    assert.equal(logged.length, 1)
    assert.equal(r.wiped.length, 1)
  })

  test('an "error" frame "banned" signs out', async () => {
    const u = await h.user()
    const r = make()
    await r.store.restore()
    await r.store.signIn(u.token, u.userId)
    await online(r)
    await h.control('POST', 'push', { userId: u.userId, frame: { type: 'error', error: 'banned' } })
    await waitFor(() => r.store.getSnapshot().token === null, 'the sign-out')
    assert.equal(r.storage.getItem('zelk.user'), null)
  })
})

describe('settings', () => {
  test('language and low data are stored; the language goes to the profile when signed in', async () => {
    const u = await h.user()
    const r = make()
    await r.store.restore()
    r.store.actions.setLang('en')
    r.store.actions.setLowData(true)
    assert.equal(r.storage.getItem('zelk.lang'), 'en')
    assert.equal(r.storage.getItem('zelk.lowData'), '1')
    r.store.actions.setLang('fr' as never)
    assert.equal(r.store.getSnapshot().lang, 'en', 'an unknown language is refused')
    await r.store.signIn(u.token, u.userId)
    assert.equal(r.uploads.length, 1)
    await h.clearLog()
    r.store.actions.setLang('ckb')
    r.store.actions.setLowData(false)
    assert.equal(r.storage.getItem('zelk.lowData'), '0')
    await waitFor(async () => (await h.log()).some((e) => e.method === 'PATCH' && e.path === '/me'), 'the profile update')
    const patch = (await h.log()).find((e) => e.method === 'PATCH')!
    assert.deepEqual(JSON.parse(patch.body!), { lang: 'ckb' })
  })
})
