// What the exported page's script heap holds at idle, in Chromium against the test server: signed in on
// its chat list (an account of 20 chats, as the start-up benchmark's) and signed out. Each page is
// started twice on one profile, as a returning user's (the second start finds the caches the first
// kept), left idle, collected, and its heap snapshot is written and summarised (bench/heap-summary.ts).
//
//   cd app && npm run export && node --import tsx bench/page-heap.ts [OUT_DIR]
//
// Settings (environment): IDLE_MS the idle time before the collection (10000); TOP rows per table (15);
// MODES "in,out"; SHELL=1 runs the page as inside the desktop shell: its commands answered by the real
// vesket-core-host (VESKET_CORE_HOST, else the build folder's), the session's token in its keychain, so
// the page takes the desktop's paths (the MLS device, the shell's secure store).
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Browser, Page } from 'playwright-core'
import { launchChromium } from '../test/support/chromium'
import { CoreHost, freshHome } from '../test/support/core-host'
import { forwardShell } from '../test/support/entry-pages'
import { serveExport } from '../test/page/static-server'
import { startHarness } from '../../testserver/src/testing.ts'
import { TestClient } from '../../testserver/src/test-client.ts'
import { PRODUCT_API_URL } from '@/platform/api/config'
import { waitFor } from '../../tests/support/wait.mjs'
import { summarise } from './heap-summary'

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../dist')
const out = process.argv[2] ?? mkdtempSync(path.join(tmpdir(), 'vesket-page-heap-'))
const idleMs = Number(process.env.IDLE_MS ?? 10000)
const top = Number(process.env.TOP ?? 15)
const modes = new Set((process.env.MODES ?? 'in,out').split(','))
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))

async function snapshot(page: Page, label: string) {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('HeapProfiler.enable')
  // Two full collections: the first may leave what finalizers and weak callbacks free for the next.
  await cdp.send('HeapProfiler.collectGarbage')
  await cdp.send('HeapProfiler.collectGarbage')
  const usage = (await cdp.send('Runtime.getHeapUsage')) as { usedSize: number; totalSize: number }
  const census = await page.evaluate(() => {
    let stored = 0
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i)!
      stored += k.length + (localStorage.getItem(k) ?? '').length
    }
    return { elements: document.getElementsByTagName('*').length, localStorageChars: stored }
  })
  const chunks: string[] = []
  cdp.on('HeapProfiler.addHeapSnapshotChunk', ({ chunk }: { chunk: string }) => void chunks.push(chunk))
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false })
  const file = path.join(out, `${label}.heapsnapshot`)
  writeFileSync(file, chunks.join(''))
  const [l1] = loadavg()
  console.log(
    `\n== ${label}: used heap after collection ${(usage.usedSize / 1048576).toFixed(2)} MiB (load ${l1.toFixed(2)}); ${JSON.stringify(census)}; ${file}`,
  )
  console.log(summarise(JSON.parse(chunks.join('')), top))
  await cdp.detach()
}

async function main() {
  assert.ok(existsSync(path.join(dist, 'index.html')), `no export in ${dist}: run "npm run export" first`)
  mkdirSync(out, { recursive: true })
  let origin = ''
  const site = await serveExport(dist, (script) => script.replaceAll(PRODUCT_API_URL, origin))
  const h = await startHarness({ extraOrigins: [site.origin] })
  origin = h.origin
  let browser: Browser | null = null
  const shell = process.env.SHELL === '1'
  const home = freshHome()
  const host = shell
    ? new CoreHost({ PATH: process.env.PATH, HOME: home.home, XDG_DATA_HOME: home.dataHome, WEBSHELL_CREDENTIAL_STORE: 'memory' })
    : null
  try {
    const me = await h.user('Me')
    for (let i = 0; i < 20; i++) {
      const peer = await h.user(`Peer ${i}`)
      const api = new TestClient(peer.token, { baseUrl: h.origin, fetch: h.fetch })
      const chat = await api.direct(me.userId)
      await api.send(chat.id, `hello ${i}`, `c-${i}`)
    }
    await host?.call('keychain_set', { key: 'zelk.token', value: me.token })
    browser = await launchChromium()
    for (const mode of ['in', 'out'].filter((m) => modes.has(m))) {
      const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1200, height: 800 } })
      const page = await context.newPage()
      if (host)
        await forwardShell(page, (cmd, args) =>
          mode === 'out' && cmd.startsWith('keychain_get') ? Promise.resolve({ ok: null }) : host.call(cmd, args),
        )
      const session = mode === 'in' ? { ...(host ? {} : { 'zelk.token': me.token }), 'zelk.user': me.userId } : {}
      const seed: Record<string, string> = { ...session, 'zelk.lang': 'ar' }
      await page.addInitScript((items) => {
        if (sessionStorage.getItem('seeded')) return
        sessionStorage.setItem('seeded', '1')
        for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v)
      }, seed)
      const ready =
        mode === 'in'
          ? // The list draws the rows that fit the window (16 of the 20 at this size).
            () => page.evaluate(() => document.querySelectorAll('[data-testid^="chat-row-"]').length >= 12)
          : () => page.evaluate(() => document.querySelector('[data-testid="link-device-screen"], [data-testid="login-screen"]') !== null)
      // What the page keeps for its next start: the chat list and the start screen's picture.
      const kept = () =>
        page.evaluate((signedIn) => {
          const u = localStorage.getItem('zelk.user')
          const picture = localStorage.getItem(u === null ? 'zelk.cache.startScreen' : `zelk.cache.startScreen.${u}`) !== null
          return picture && (!signedIn || localStorage.getItem(`zelk.cache.chats.${u}`) !== null)
        }, mode === 'in')
      await page.goto(`${site.origin}/`)
      await waitFor(ready, `the ${mode} page`, 60_000)
      await waitFor(kept, `the ${mode} page's caches`, 60_000)
      await page.reload()
      await waitFor(ready, `the ${mode} page, started again`, 60_000)
      await sleep(idleMs)
      await snapshot(page, `${mode === 'in' ? 'signed-in' : 'signed-out'}${host ? '-shell' : ''}`)
      await context.close()
    }
  } finally {
    await browser?.close()
    await host?.close()
    home.remove()
    await h.close()
    await site.close()
  }
}

await main()
