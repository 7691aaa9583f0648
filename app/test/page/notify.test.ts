// Desktop notifications from the real app state and adapters in Chromium, against the test server:
// the page runs its own pieces (the MLS chat engine over a vesket-core-host behind a stand-in desktop
// marker), and the marker records what reaches `shell_notify`. What changed while the app was closed
// raises nothing at the next start; a sealed message the user sent from another of their devices is
// the user's own once the engine has read it: no unread, no receipt, no notification.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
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
import { CoreHost, freshHome, requireCoreHost } from '../support/core-host'
import { EngineWorld } from '../support/mls-engine'
import { openStored } from '../support/sealed-values'
import { dataKeyName } from '@/shared/lib/sealed-storage'

const here = path.dirname(fileURLToPath(import.meta.url))

let h: Harness
let world: EngineWorld
let home: ReturnType<typeof freshHome>
let host: CoreHost
let browser: Browser
let site: TestPageServer
let out: string

before(async () => {
  requireCoreHost()
  out = mkdtempSync(path.join(tmpdir(), 'vesket-notify-page-'))
  site = await serveTestPage(
    out,
    () => 'index.html',
    apiRewrite(() => h.origin),
  )
  h = await startHarness({ extraOrigins: [site.origin] })
  await cachedBuild(
    {
      ...testPageBuild({ router: path.join(here, 'notify/router.ts'), apiOrigin: API_ORIGIN_MARK }),
      entryPoints: [path.join(here, 'notify/entry.tsx')],
      format: 'esm',
      entryNames: '[name]',
    },
    { outdir: out },
  )
  writeFileSync(
    path.join(out, 'index.html'),
    '<!doctype html><html><head><meta charset="utf-8"></head><body><div id="root"></div><script type="module" src="/entry.js"></script></body></html>',
  )
  world = new EngineWorld(h)
  await world.open()
  home = freshHome()
  host = new CoreHost({ PATH: process.env.PATH, HOME: home.home, XDG_DATA_HOME: home.dataHome, ...world.keyring.env })
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  await host?.close()
  await world?.close()
  home?.remove()
  await h?.close()
  await site?.close()
  if (out) rmSync(out, { recursive: true, force: true })
})

interface Shown {
  signedIn: boolean
  online: boolean
  mlsState: string
  chatListLoaded: boolean
  chats: { id: string; unread: number; last: number | null; sender: string | null }[]
}

interface Note {
  title: string
  body: string
}

/**
 * A page whose desktop marker hands every command to the host, except the notifications, which it
 * keeps in `notes`. The page never has the focus, so that the policy does not hold notifications back.
 */
async function open(): Promise<{ page: Page; notes: Note[]; problems: string[] }> {
  const context = await browser.newContext({ ignoreHTTPSErrors: true })
  const page = await context.newPage()
  const problems: string[] = []
  const notes: Note[] = []
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
  await page.exposeFunction('__host', async (cmd: string, args: { title: string; body: string }) => {
    if (cmd === 'shell_notify') {
      notes.push({ title: args.title, body: args.body })
      return { ok: null }
    }
    try {
      return await host.call(cmd, args)
    } catch (err) {
      return { err }
    }
  })
  await page.addInitScript(`
    window.process = { env: {} };
    Document.prototype.hasFocus = function () { return false };
    window.__WEBSHELL_IPC__ = {
      invoke: async (cmd, args) => { const a = await window.__host(cmd, args); if ('err' in a) throw a.err; return a.ok },
      listen: async () => 1,
      unlisten: async () => {},
    };`)
  await page.goto(site.origin)
  return { page, notes, problems }
}

const shown = async (page: Page): Promise<Shown> => JSON.parse((await page.getByTestId('state').textContent()) ?? '{}')

const until = <T>(what: string, get: () => Promise<T> | T, ok: (v: T) => boolean, ms = 60_000): Promise<T> =>
  waitFor(get, what, { timeoutMs: ms, until: (v) => v !== null && ok(v) })

const chatOf = (s: Shown, id: string) => s.chats.find((c) => c.id === id)
/** The receipt frames the user's sockets sent, as "delivered <seq>" or "read <seq>", for one chat. */
async function receiptsOf(userId: string, chatId: string): Promise<string[]> {
  const frames = (await h.control('GET', 'frames')) as { userId: string; frame: { type: string; chatId: string; seq: number } }[]
  return frames.filter((f) => f.userId === userId && f.frame.chatId === chatId).map((f) => `${f.frame.type} ${f.frame.seq}`)
}

test('what arrived while the app was closed raises nothing at the next start; the next new message does', async () => {
  const me = await h.user('Closed')
  const peer = await h.user('Peer')
  const peerApi = new TestClient(peer.token, { baseUrl: h.origin, fetch: h.fetch })
  const direct = await peerApi.direct(me.userId)
  const group = await peerApi.group('Family', [me.userId])
  await peerApi.send(direct.id, 'before', 'b-1')
  await peerApi.send(group.id, 'before', 'b-2')

  const { page, notes, problems } = await open()
  await until(
    'the signed-out page',
    () => shown(page),
    (s) => s.signedIn === false,
  )
  await page.evaluate(([token, id]) => (window as any).__app.signIn(token, id), [me.token, me.userId])
  await until(
    'the list read and cached',
    () => shown(page),
    (s) => s.chatListLoaded && s.chats.length === 2,
  )
  // The cached list is stored sealed, with the data key in the keychain.
  const listKey = `zelk.cache.chats.${me.userId}`
  const cachedList = async () => {
    const rawKey = await host.invoke('keychain_get', { key: dataKeyName(me.userId) })
    const stored = await page.evaluate((key) => localStorage.getItem(key), listKey)
    const text = await openStored(rawKey, me.userId, listKey, stored)
    return text === null ? null : (JSON.parse(text) as unknown[])
  }
  await until('the list cached', cachedList, (list) => list !== null && list.length === 2)

  // The app closes; both chats move on; it starts again with the cached list and the keychain's session.
  await page.goto('about:blank')
  const closedDirect = await peerApi.send(direct.id, 'while closed', 'c-1')
  const closedGroup = await peerApi.send(group.id, 'while closed', 'c-2')
  await page.goto(site.origin)
  await until(
    'the list read from the server at start',
    () => shown(page),
    (s) => s.chatListLoaded && chatOf(s, direct.id)?.last === closedDirect.seq && chatOf(s, group.id)?.last === closedGroup.seq,
  )
  await until(
    'the connection',
    () => shown(page),
    (s) => s.online,
  )
  const later = await peerApi.send(direct.id, 'after the start', 'a-1')
  await until(
    'a notification',
    () => notes,
    (n) => n.length > 0,
  )
  await until(
    'the list',
    () => shown(page),
    (s) => chatOf(s, direct.id)?.last === later.seq,
  )
  assert.deepEqual(
    notes.map((n) => n.title),
    ['Peer'],
    'only the message after the start',
  )
  assert.deepEqual(problems, [])
  await page.context().close()
})

test("a sealed message the user sent from another device: no unread, no receipt, no notification; the peer's is all three", async () => {
  const me = await world.user('Sealed')
  const otherDevice = await world.device('me-phone', me)
  const peer = await world.device('peer', await world.user('Peer'))
  const session = await h.control('POST', 'users', { phone: me.phone })

  const { page, notes, problems } = await open()
  await until(
    'the signed-out page',
    () => shown(page),
    (s) => s.signedIn === false,
  )
  await page.evaluate(([token, id]) => (window as any).__app.signIn(token, id), [session.token, me.userId])
  await until(
    'the engine',
    () => shown(page),
    (s) => s.mlsState === 'on' && s.chatListLoaded && s.online,
  )

  // The peer makes a group with the user; the page's engine, the user's other device and the peer's
  // all come to "ready". The page hears of the group first and syncs it before the owner's device
  // does: a member's device does not found it (it could add no one else), and waits for its welcome.
  const chat = (await peer.api.call<{ id: string }>('POST', '/chats/group', { title: 'Team', memberIds: [me.userId] })).id
  const status = () => page.evaluate((id) => (window as any).__app.mls?.status(id) as string | undefined, chat)
  const pageSync = () => page.evaluate((id) => (window as any).__app.mls.sync(id).catch((e: unknown) => `failed: ${e}`), chat)
  assert.equal(await pageSync(), 'setting_up')
  for (let i = 0; i < 10; i++) {
    await world.topUp(peer)
    await world.topUp(otherDevice)
    await peer.chats.sync(chat).catch(() => {})
    await otherDevice.chats.sync(chat).catch(() => {})
    await pageSync()
    if ((await status()) === 'ready' && otherDevice.chats.status(chat) === 'ready' && peer.chats.status(chat) === 'ready') break
  }
  assert.equal(await status(), 'ready')
  await world.quiesce(chat, [peer, otherDevice])
  // The user has read everything so far (on the other device), so the server counts nothing unread.
  await otherDevice.api.read(chat, world.messages(chat).at(-1)!.seq)
  await page.evaluate(() => (window as any).__app.refreshChats())
  await until(
    'the chat listed, all read',
    () => shown(page),
    (s) => chatOf(s, chat)?.unread === 0,
  )

  await otherDevice.chats.wallet.refill()
  const own = await otherDevice.chats.send(chat, 'from my phone', `own-${Date.now()}`)
  assert.equal(own.senderId, null, 'sent sealed: the server does not know the sender')
  // The sending device moves the user's read position past its own message, as a phone does.
  await otherDevice.api.read(chat, own.seq)
  await peer.chats.wallet.refill()
  const theirs = await peer.chats.send(chat, 'from the peer', `peer-${Date.now()}`)
  assert.equal(theirs.senderId, null)

  await until(
    'the notification of the peer',
    () => notes,
    (n) => n.length > 0,
  )
  const s = await until(
    'the list entry',
    () => shown(page),
    (x) => chatOf(x, chat)?.last === theirs.seq,
  )
  // Receipts from the user's own message on (the group's founding commit before it may be reported
  // delivered when the list shows it).
  const since = async () => (await receiptsOf(me.userId, chat)).filter((r) => Number(r.split(' ')[1]) >= own.seq)
  await until('the receipt of the peer', since, (r) => r.includes(`delivered ${theirs.seq}`))
  assert.deepEqual(
    notes.map((n) => n.title),
    ['Team'],
    'one notification, for the peer',
  )
  assert.equal(chatOf(s, chat)!.unread, 1, 'only the peer counts as unread')
  assert.equal(chatOf(s, chat)!.sender, peer.user.userId, 'the sender the engine read')
  assert.deepEqual(await since(), [`delivered ${theirs.seq}`], 'no receipt for the own message')
  assert.deepEqual(problems, [])
  await page.context().close()
})
