// The app state in Chromium against the test server, with a stand-in desktop marker whose commands
// vesket-core-host answers (keychain on a private keyring, the MLS device database): sign in, receive
// messages of a plain and an MLS chat over the realtime connection, send one, sign out; local storage
// and the keychain hold what the persistence table says at each point.
import assert from 'node:assert/strict'
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, test } from 'node:test'
import type { Browser, Page } from 'playwright-core'
import { launchChromium } from '../support/chromium'
import { cachedBuild } from '../support/page-build-cache'
import { API_ORIGIN_MARK, apiRewrite, serveTestPage, testPageBuild, type TestPageServer } from '../support/test-page'
import { startHarness, type Harness } from '../../../testserver/src/testing.ts'
import { waitFor } from '../../../tests/support/wait.mjs'
import { TestClient } from '../../../testserver/src/test-client.ts'
import { DEAD_AFTER_MS, PING_AFTER_MS } from '@/platform/api/realtime'
import { SEALED_MARK, dataKeyName } from '@/shared/lib/sealed-storage'
import { openStored } from '../support/sealed-values'
import { followWork, type PageWork } from '../support/page-quiet'
import { CoreHost, devicesFolder, freshHome, requireCoreHost, startKeyring, type Keyring } from '../support/core-host'

const here = path.dirname(fileURLToPath(import.meta.url))

let h: Harness
let keyring: Keyring
let home: ReturnType<typeof freshHome>
let host: CoreHost
let browser: Browser
let site: TestPageServer
let out: string

/** Serves the bundled test page from its own origin. */
before(async () => {
  requireCoreHost()
  out = mkdtempSync(path.join(tmpdir(), 'vesket-state-page-'))
  site = await serveTestPage(
    out,
    (pathname) => (pathname === '/lazy' ? 'lazy.html' : 'index.html'),
    apiRewrite(() => h.origin),
  )
  h = await startHarness({ extraOrigins: [site.origin] })
  await cachedBuild(
    {
      ...testPageBuild({ router: path.join(here, 'router-stub.ts'), apiOrigin: API_ORIGIN_MARK, dev: true }),
      entryPoints: [path.join(here, 'state-page.tsx'), path.join(here, 'lazy-page.tsx')],
      format: 'esm',
      entryNames: '[name]',
    },
    { outdir: out },
  )
  const html = (script: string) =>
    `<!doctype html><html><head><meta charset="utf-8"></head><body><div id="root"></div><script type="module" src="/${script}"></script></body></html>`
  writeFileSync(path.join(out, 'index.html'), html('state-page.js'))
  writeFileSync(path.join(out, 'lazy.html'), html('lazy-page.js'))
  keyring = await startKeyring()
  home = freshHome()
  host = new CoreHost({ PATH: process.env.PATH, HOME: home.home, XDG_DATA_HOME: home.dataHome, ...keyring.env })
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  await host?.close()
  await keyring?.stop()
  home?.remove()
  await h?.close()
  await site?.close()
  if (out) rmSync(out, { recursive: true, force: true })
})

interface Shown {
  signedIn: boolean
  userId: string | null
  online: boolean
  mlsState: string
  chats: { id: string; mls: boolean; unread: number; last: number | null }[]
  messages: Record<string, number[]>
  pending: number
}

async function open(locked = false, at = '/'): Promise<{ page: Page; problems: string[]; work: PageWork }> {
  const context = await browser.newContext({ ignoreHTTPSErrors: true })
  const page = await context.newPage()
  const problems: string[] = []
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
  const work = followWork(page)
  await page.exposeFunction(
    '__host',
    work.counted(async (cmd: string, args: object) => {
      try {
        // The page's stand-in bridge forwards whatever it was asked; the host answers unknown names itself.
        return await host.call(cmd, args)
      } catch (err) {
        return { err }
      }
    }),
  )
  await page.addInitScript(`
    window.process = { env: {} };
    window.__keychainLocked = ${locked};
    window.__WEBSHELL_IPC__ = {
      invoke: async (cmd, args) => {
        if (window.__keychainLocked && cmd.startsWith('keychain_')) throw { code: 'keychain', message: 'keychain: the collection is locked' };
        const a = await window.__host(cmd, args); if ('err' in a) throw a.err; return a.ok
      },
      listen: async () => 1,
      unlisten: async () => {},
    };`)
  await page.goto(`${site.origin}${at}`)
  return { page, problems, work }
}

const shown = async (page: Page): Promise<Shown> => JSON.parse((await page.getByTestId('state').textContent()) ?? '{}')

const until = (page: Page, what: string, cond: (s: Shown) => boolean): Promise<Shown> => waitFor(() => shown(page), what, { until: cond })

const localKeys = (page: Page) => page.evaluate(() => Object.keys(localStorage).sort())
const keychain = async (key: string) => host.invoke('keychain_get', { key })

test('sign in, receive plain and MLS messages, send, sign out: storage and keychain at each point', async () => {
  const { page, problems, work } = await open()
  // The page's timers from here on run on a clock the test can move.
  await page.clock.install()
  await until(page, 'the signed-out page', (s) => s.signedIn === false)
  assert.deepEqual(await localKeys(page), [])

  const me = await h.user('Me')
  const peer = await h.user('Peer')
  const peerApi = new TestClient(peer.token, { baseUrl: h.origin, fetch: h.fetch })
  await page.evaluate(([token, userId]) => (window as any).__app.signIn(token, userId), [me.token, me.userId])
  await until(page, 'the session', (s) => s.signedIn && s.online && s.mlsState === 'on')
  const deviceId = await keychain('zelk.mls.device')
  assert.ok(deviceId, 'the MLS device id is in the keychain')
  assert.equal(await keychain('zelk.token'), me.token)
  // Texts are stored sealed with the user's data key, which the keychain holds.
  const stored = async (key: string) =>
    openStored(await keychain(dataKeyName(me.userId)), me.userId, key, await page.evaluate((k) => localStorage.getItem(k), key))
  // The outbox is kept in the page's IndexedDB, sealed like the local-storage entries.
  const durableRaw = (key: string) =>
    page.evaluate(
      (k) =>
        new Promise<string | null>((resolve, reject) => {
          const open = indexedDB.open('vesket-durable', 1)
          open.onupgradeneeded = () => open.result.createObjectStore('entries')
          open.onerror = () => reject(open.error)
          open.onsuccess = () => {
            const get = open.result.transaction('entries', 'readonly').objectStore('entries').get(k)
            get.onsuccess = () => {
              open.result.close()
              resolve(typeof get.result === 'string' ? get.result : null)
            }
            get.onerror = () => reject(get.error)
          }
        }),
      key,
    )
  const durable = async (key: string) => openStored(await keychain(dataKeyName(me.userId)), me.userId, key, await durableRaw(key))
  // The own profile is kept once the server's answer came.
  const profileKey = `zelk.cache.me.${me.userId}`
  await waitFor(() => localKeys(page), 'the cached own profile', {
    until: (keys) => keys.includes(profileKey),
  })
  assert.deepEqual(await localKeys(page), [`zelk.cache.chats.${me.userId}`, profileKey, 'zelk.user'])
  assert.ok((await page.evaluate((k) => localStorage.getItem(k), profileKey))!.startsWith(SEALED_MARK), 'the profile is sealed')
  assert.deepEqual((({ id, displayName }) => ({ id, displayName }))(JSON.parse((await stored(profileKey))!)), {
    id: me.userId,
    displayName: 'Me',
  })
  assert.equal(await page.evaluate(() => localStorage.getItem('zelk.user')), me.userId)
  assert.equal(await page.evaluate(() => localStorage.getItem('zelk.token')), null, 'the token is never in local storage')

  // A plain direct chat: its message arrives over the realtime connection.
  const direct = await peerApi.direct(me.userId)
  const text = await peerApi.send(direct.id, 'hello', 'peer-1')
  let s = await until(page, 'the plain message', (x) => x.chats.some((c) => c.id === direct.id && c.last === text.seq))
  assert.equal(s.chats.find((c) => c.id === direct.id)!.unread, 1)
  assert.deepEqual(s.messages[direct.id], [text.seq])

  // An MLS group: the migration and an MLS message reach the list and the engine.
  const group = await peerApi.group('Team', [me.userId])
  await peerApi.call('POST', `/mls/chats/${group.id}/migrate`)
  await until(page, 'the MLS chat', (x) => x.chats.some((c) => c.id === group.id && c.mls))
  const b64 = (text: string) => Buffer.from(text).toString('base64')
  await peerApi.call('POST', '/mls/devices', { replace: false })
  await peerApi.call('POST', `/mls/chats/${group.id}/found`)
  const commit = await peerApi.call('POST', `/mls/chats/${group.id}/commits`, { epoch: 0, commit: b64('commit') })
  const mlsMessage = await peerApi.call('POST', `/chats/${group.id}/messages`, {
    body: b64('ciphertext'),
    clientId: 'peer-mls-1',
    epoch: commit.epoch,
  })
  s = await until(page, 'the MLS message', (x) => x.chats.some((c) => c.id === group.id && c.last === mlsMessage.seq))
  assert.equal(s.chats[0]!.id, group.id, 'moved to the top')
  assert.equal(s.chats[0]!.unread, 2, 'the migration notice and the message count; the commit does not')
  assert.equal(s.messages[group.id], undefined, 'MLS messages are never cached as plain messages')
  assert.ok((await page.evaluate(() => (window as any).__synced as string[])).includes(group.id))

  // Sending: the outbox item goes out and the stored outbox ends empty.
  await page.evaluate((id) => (window as any).__app.sendText(id, 'back to you'), direct.id)
  await until(page, 'the sent message', (x) => (x.messages[direct.id] ?? []).length === 2 && x.pending === 0)
  const msgsKey = `zelk.cache.msgs.${me.userId}.${direct.id}`
  const outboxKey = `zelk.outbox.${me.userId}`
  await waitFor(
    async () => (await durable(outboxKey)) !== null && JSON.parse((await stored(msgsKey)) ?? '[]').length === 2,
    'the stored outbox and message cache',
    15_000,
  )
  assert.equal(await durable(outboxKey), '[]')
  assert.ok((await durableRaw(outboxKey))!.startsWith(SEALED_MARK), 'the outbox is sealed')
  assert.ok((await page.evaluate((k) => localStorage.getItem(k), msgsKey))!.startsWith(SEALED_MARK))
  assert.deepEqual(await localKeys(page), [
    `zelk.cache.chats.${me.userId}`,
    profileKey,
    `zelk.cache.msgs.${me.userId}.${direct.id}`,
    'zelk.user',
  ])
  const cached = JSON.parse((await stored(msgsKey))!)
  assert.deepEqual(
    cached.map((m: { body: string }) => m.body),
    ['hello', 'back to you'],
  )
  const received = (await h.control('GET', 'frames')) as { userId: string; frame: { type: string; chatId: string; seq: number } }[]
  const mine = received.filter((f) => f.userId === me.userId).map((f) => `${f.frame.type} ${f.frame.chatId} ${f.frame.seq}`)
  assert.ok(mine.includes(`delivered ${direct.id} ${text.seq}`), mine.join(', '))
  assert.ok(mine.includes(`delivered ${group.id} ${mlsMessage.seq}`), mine.join(', '))

  // Signing out leaves nothing of the user: no local keys, no token, no device.
  assert.ok(readdirSync(devicesFolder(home.dataHome)).length > 0)
  await page.evaluate(() => (window as any).__app.signOut())
  await until(page, 'the signed-out page', (x) => !x.signedIn && x.chats.length === 0)
  assert.deepEqual(await localKeys(page), [])
  await waitFor(() => durableRaw(outboxKey), 'the stored outbox gone with the user', { until: (v) => v === null })
  assert.equal(await keychain('zelk.token'), null)
  assert.equal(await keychain('zelk.mls.device'), null)
  assert.equal(await keychain(dataKeyName(me.userId)), null, 'the data key went with the data')
  assert.deepEqual(
    readdirSync(devicesFolder(home.dataHome)).filter((f) => f.includes(deviceId!)),
    [],
    'the device database is deleted',
  )
  // A second later on the page's clock, with all the page still had under way done, nothing has come back.
  await page.clock.runFor(1000)
  await work.quiet()
  assert.deepEqual(await localKeys(page), [])
  assert.deepEqual(problems, [])
  await page.close()
})

test('a restart finds the session in the keychain and the language in local storage', async () => {
  const me = await h.user('Again')
  await host.invoke('keychain_set', { key: 'zelk.token', value: me.token })
  const { page, problems } = await open()
  await page.evaluate((id) => {
    localStorage.setItem('zelk.user', id)
    localStorage.setItem('zelk.lang', 'en')
  }, me.userId)
  await page.reload()
  await until(page, 'the restored session', (s) => s.signedIn && s.userId === me.userId && s.online)
  assert.deepEqual(await page.evaluate(() => ({ dir: document.documentElement.dir, lang: document.documentElement.lang })), {
    dir: 'ltr',
    lang: 'en',
  })
  await page.evaluate(() => (window as any).__app.signOut())
  await until(page, 'signed out', (s) => !s.signedIn)
  assert.deepEqual(await localKeys(page), ['zelk.lang'])
  assert.equal(await keychain('zelk.token'), null)
  assert.deepEqual(problems, [])
  await page.close()
})

test('messages that came while the app was closed are reported delivered once it is online, not read', async () => {
  const me = await h.user('Away')
  const peer = await h.user('Writer')
  const peerApi = new TestClient(peer.token, { baseUrl: h.origin, fetch: h.fetch })
  const direct = await peerApi.direct(me.userId)
  const first = await peerApi.send(direct.id, 'while you were away', 'away-1')
  const second = await peerApi.send(direct.id, 'and once more', 'away-2')
  // A channel the user follows, with a post waiting too: channels are never reported delivered.
  const { store } = h.server
  const channel = store.newChat('channel', 'Away news', peer.userId, [me.userId])
  store.addMessage(channel, store.users.get(peer.userId)!, { clientId: 'away-post', kind: 'text', body: 'news' })
  const peerView = async () => {
    const c = (await peerApi.chats()).find((x) => x.id === direct.id)!
    return [c.peerDeliveredSeq, c.peerReadSeq]
  }
  assert.deepEqual(await peerView(), [0, 0])

  await host.invoke('keychain_set', { key: 'zelk.token', value: me.token })
  const { page, problems } = await open()
  await page.evaluate((id) => localStorage.setItem('zelk.user', id), me.userId)
  await page.reload()
  await until(
    page,
    'the restored session with the waiting messages',
    (s) => s.online && s.chats.some((c) => c.id === direct.id && c.unread === 2),
  )
  await waitFor(async () => (await peerView())[0] === second.seq, 'the delivery report of the last message', 15_000)
  assert.deepEqual(await peerView(), [second.seq, 0], 'delivered up to the last message; nothing is read yet')
  assert.ok(first.seq < second.seq)
  const frames = ((await h.control('GET', 'frames')) as { userId: string; frame: { type: string; chatId: string } }[])
    .filter((f) => f.userId === me.userId && f.frame.type === 'delivered')
    .map((f) => f.frame.chatId)
  assert.deepEqual(frames, [direct.id], 'one report, and none for a channel')
  await page.evaluate(() => (window as any).__app.signOut())
  await until(page, 'signed out', (s) => !s.signedIn)
  assert.deepEqual(problems, [])
  await page.close()
})

test('the open chat is reported read only while the page is visible, and once it shows again', async () => {
  const me = await h.user('Reader')
  const peer = await h.user('Teller')
  const peerApi = new TestClient(peer.token, { baseUrl: h.origin, fetch: h.fetch })
  const direct = await peerApi.direct(me.userId)
  const { page, problems } = await open()
  // The page's visibility as a hidden or minimised window would report it.
  await page.evaluate(`
    window.__visibility = 'visible'
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => window.__visibility })
    window.__show = (state) => {
      window.__visibility = state
      document.dispatchEvent(new Event('visibilitychange'))
    }`)
  await until(page, 'the signed-out page', (s) => s.signedIn === false)
  await page.evaluate(([token, userId]) => (window as any).__app.signIn(token, userId), [me.token, me.userId])
  await until(page, 'the session with the chat', (s) => s.online && s.chats.some((c) => c.id === direct.id))
  await page.evaluate((id) => {
    ;(window as any).__app.setOpenChat(id)
    ;(window as any).__show('hidden')
  }, direct.id)
  const peerView = async () => (await peerApi.chats()).find((c) => c.id === direct.id)!
  const m = await peerApi.send(direct.id, 'nobody is looking', 'look-1')
  await until(page, 'the message, unread', (s) => s.chats.some((c) => c.id === direct.id && c.last === m.seq && c.unread === 1))
  await waitFor(async () => (await peerView()).peerDeliveredSeq === m.seq, 'the delivery report')
  assert.equal((await peerView()).peerReadSeq, 0, 'delivered, not read, while the page is hidden')
  await page.evaluate(() => (window as any).__show('visible'))
  await waitFor(async () => (await peerView()).peerReadSeq === m.seq, 'the read report once the page shows')
  await until(page, 'no unread left', (s) => s.chats.some((c) => c.id === direct.id && c.unread === 0))
  await page.evaluate(() => (window as any).__app.signOut())
  await until(page, 'signed out', (s) => !s.signedIn)
  assert.deepEqual(problems, [])
  await page.close()
})

test('a server that stops answering is noticed on the page clock: offline 25 s after its last frame, online again once it answers', async () => {
  const me = await h.user('Waiting')
  const { page, problems } = await open()
  // Every realtime socket of the page goes through the test, which can stop passing anything on: to
  // the page the server is as silent as a stopped process behind an open connection.
  let silent = false
  let sockets = 0
  let pongs = 0
  await page.routeWebSocket(/\/ws$/, (ws) => {
    sockets++
    const server = ws.connectToServer()
    ws.onMessage((m) => {
      if (!silent) server.send(m)
    })
    server.onMessage((m) => {
      if (silent) return
      if (String(m).includes('"pong"')) pongs++
      ws.send(m)
    })
  })
  // The page's time stands still from here on, so every frame of the session comes at one instant.
  await until(page, 'the signed-out page', (s) => s.signedIn === false)
  await page.clock.install()
  await page.clock.pauseAt(await page.evaluate(() => Date.now()))
  await page.evaluate(([token, userId]) => (window as any).__app.signIn(token, userId), [me.token, me.userId])
  await until(page, 'online', (s) => s.signedIn && s.online)
  // The server answers the first ping, so the page knows that it speaks the ping; then it stops.
  await page.clock.runFor(PING_AFTER_MS)
  await waitFor(() => pongs === 1, 'the pong of the first ping')
  silent = true
  // Asked after 15 s, it does not answer; it is not given up before its time, and is then.
  await page.clock.runFor(DEAD_AFTER_MS - 1)
  assert.equal((await shown(page)).online, true, 'still online 1 ms before the deadline')
  await page.clock.runFor(1)
  await until(page, 'offline', (s) => !s.online)
  assert.equal(sockets, 1)
  // The server answers again: the next socket, after the back-off's first 2 s, says hello.
  silent = false
  await page.clock.runFor(2000)
  await until(page, 'online again', (s) => s.online)
  assert.equal(sockets, 2)
  await page.clock.resume()
  await page.evaluate(() => (window as any).__app.signOut())
  await until(page, 'signed out', (s) => !s.signedIn)
  assert.deepEqual(problems, [])
  await page.close()
})

test('a locked keychain at start shows the failure instead of signing out, and reading again restores the session', async () => {
  const me = await h.user('Locked')
  await host.invoke('keychain_set', { key: 'zelk.token', value: me.token })
  const { page, problems } = await open(true)
  await page.evaluate((id) => localStorage.setItem('zelk.user', id), me.userId)
  await page.reload()
  await page.getByTestId('session-unreadable').waitFor()
  assert.equal(await page.getByTestId('state').count(), 0, 'nothing renders as signed out')
  assert.equal(await page.evaluate(() => localStorage.getItem('zelk.user')), me.userId)
  await page.evaluate(() => ((window as any).__keychainLocked = false))
  await page.getByRole('button').click()
  await until(page, 'the restored session', (s) => s.signedIn && s.userId === me.userId)
  await page.evaluate(() => (window as any).__app.signOut())
  await until(page, 'signed out', (s) => !s.signedIn)
  assert.deepEqual(problems, [])
  await page.close()
})

test('a lazy screen shows the loading indicator, offers a retry after a failed load, and loads again when asked', async () => {
  const { page, problems } = await open(false, '/lazy')
  const lazy = <T>(fn: (c: { loads: number; fail: boolean; release: (() => void) | null }) => T) =>
    page.evaluate(`(${fn.toString()})(window.__lazy)`) as Promise<T>
  await page.getByTestId('loading').waitFor()
  await lazy((c) => c.release!())
  await page.getByTestId('screen-load-failed').waitFor()
  // back without history goes to the route's back path
  await page.getByRole('button').nth(1).click()
  assert.deepEqual(await page.evaluate(() => (window as any).__router), ['replace /chats'])
  await lazy((c) => {
    c.fail = false
  })
  await page.getByRole('button').nth(0).click()
  await page.getByTestId('loading').waitFor()
  await lazy((c) => c.release!())
  assert.equal(await page.getByTestId('screen').textContent(), 'hello there')
  assert.equal(await lazy((c) => c.loads), 2, 'the failed load is remembered until the retry, which loads once more')
  assert.ok(
    problems.every((p) => p.includes('chunk failed')),
    problems.join('\n'),
  )
  await page.close()
})

test('route files: the first ones answered from the entry, any other fetched when first shown, the conversation ahead of use', async () => {
  const { page, problems } = await open(false, '/lazy')
  const routes = <T>(fn: (r: any) => T) => page.evaluate(`(${fn.toString()})(window.__routes)`) as Promise<T>
  assert.deepEqual(await routes((r) => r.keys), ['./_layout.tsx', './index.tsx', './settings.tsx', './chat/[id].tsx'])
  assert.deepEqual(await routes((r) => [r.sameStandIn, r.firstIsFirst]), [true, true])
  assert.deepEqual(await routes((r) => r.fetched), [], 'nothing is fetched before a route is shown')
  await routes((r) => r.show('./index.tsx'))
  assert.equal(await page.getByTestId('route').textContent(), 'first ./index.tsx')
  await routes((r) => r.show('./settings.tsx'))
  await page.getByText('later ./settings.tsx').waitFor()
  await routes((r) => r.loadChat())
  await waitFor(() => routes((r) => r.fetched.includes('./chat/[id].tsx')), 'the conversation route fetched ahead')
  assert.deepEqual(await routes((r) => r.fetched), ['./settings.tsx', './chat/[id].tsx'])
  assert.ok(
    problems.every((p) => p.includes('chunk failed')),
    problems.join('\n'),
  )
  await page.close()
})
