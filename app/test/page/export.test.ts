// The exported page under the product's content security policy, in Debian's Chromium: it renders its
// root screen, breaks no policy rule, and loads the shell interfaces only inside the desktop shell.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readdirSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Browser, Page, Route } from 'playwright-core'
import { PRODUCT_API_URL } from '@/platform/api/config'
import { appName } from '@/shared/texts/brand'
import { FIRST_ROUTES } from '@/screens/root/first-routes'
import { launchChromium } from '../support/chromium'
import { serveExport, type StaticServer } from './static-server'
import { waitFor } from '../../../tests/support/wait.mjs'

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist')
const CIPHERSUITE = 'MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519'

// Runs before any page script: records policy violations, and optionally plays the shell's marker
// (an empty keychain; shell commands answered, or failing).
function initScript(shellAppInfo: 'none' | 'answers' | 'fails'): string {
  const watch = `window.__violations = [];
document.addEventListener('securitypolicyviolation', (e) =>
  window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));`
  if (shellAppInfo === 'none') return watch
  const answer =
    shellAppInfo === 'answers'
      ? `return cmd === 'shell_app_info' ? { version: '0.1.0', ciphersuite: '${CIPHERSUITE}', os: 'linux', updates: false } : null`
      : `throw { code: 'shell', message: 'the shell is busy' }`
  return `${watch}
window.__calls = [];
window.__WEBSHELL_IPC__ = {
  invoke: async (cmd, args) => {
    window.__calls.push([cmd, args]);
    if (cmd === 'keychain_get') return null;
    if (cmd.startsWith('shell_')) { ${answer} }
    throw 'Command ' + cmd + ' not found' },
  listen: async () => 1,
  unlisten: async () => {},
};`
}

/** The product's server, played for `page`: the chat list and the profile; every other read finds nothing. Answers the requests seen. */
async function playServer(page: Page): Promise<string[]> {
  const asked: string[] = []
  await page.route(`${PRODUCT_API_URL}/**`, (route) => {
    const req = route.request()
    const { pathname } = new URL(req.url())
    asked.push(`${req.method()} ${pathname} ${req.headers().authorization ?? '-'}`)
    const json = (status: number, body: unknown) =>
      route.fulfill({
        status,
        contentType: 'application/json',
        headers: { 'access-control-allow-origin': '*' },
        body: JSON.stringify(body),
      })
    if (req.method() === 'OPTIONS') {
      return route.fulfill({
        status: 204,
        headers: { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': '*' },
      })
    }
    if (pathname === '/chats')
      return json(200, [
        { id: 'c1', kind: 'direct', title: 'Sara', mls: false, secret: false, role: 'member', unread: 0, notifyMutedUntil: null },
      ])
    if (pathname === '/me')
      return json(200, {
        id: 'u1',
        phone: '07700000001',
        displayName: 'Me',
        pushPreview: true,
        whoCanAdd: 'everyone',
        platformRole: 'user',
      })
    return json(404, { error: 'not_found' })
  })
  return asked
}

// A shell whose keychain lasts across the page's reloads (kept in the tab's session storage), holding
// the session token of user u1.
const KEEPING_SHELL = `
  localStorage.setItem('zelk.user', 'u1');
  if (sessionStorage.getItem('kc.zelk.token') === null) sessionStorage.setItem('kc.zelk.token', 'tok-1');
  window.__WEBSHELL_IPC__ = {
    invoke: async (cmd, args) => {
      if (cmd === 'keychain_get') return sessionStorage.getItem('kc.' + args.key);
      if (cmd === 'keychain_set') return sessionStorage.setItem('kc.' + args.key, args.value), null;
      if (cmd === 'keychain_delete') return sessionStorage.removeItem('kc.' + args.key), null;
      if (cmd === 'shell_app_info') return { version: '0.1.0', ciphersuite: '${CIPHERSUITE}', os: 'linux', updates: false };
      if (cmd.startsWith('shell_')) return null;
      throw 'Command ' + cmd + ' not found' },
    listen: async () => 1,
    unlisten: async () => {},
  };`

/** The page's main script (the bundle's entry), as the exported page names it. */
const MAIN_SCRIPT = /\/_expo\/static\/js\/web\/index-[0-9a-f]+\.js$/
/** The stories strip's code, which the chat list loads after its first frame. */
const STRIP_SCRIPT = /\/_expo\/static\/js\/web\/StoriesStrip-[0-9a-f]+\.js$/

/** Holds back the page's requests for `script` until the answered function is called. */
async function holdScript(page: Page, script: RegExp): Promise<() => Promise<void>> {
  let release!: () => void
  const gate = new Promise<void>((resolve) => (release = resolve))
  const passed: Promise<void>[] = []
  const hold = (route: Route) => {
    const passing = gate.then(() => route.continue())
    passed.push(passing)
    return passing
  }
  await page.route(script, hold)
  return async () => {
    release()
    // Every held request is let through before the hold is taken away.
    await Promise.all(passed)
    await page.unroute(script, hold)
  }
}

/**
 * Starts the page again (by `start`) with its main script held back until the answered function is
 * called; resolves once the page's first script has decided whether to show a picture (it adds the
 * main script after).
 */
async function startHeld(page: Page, start = () => page.reload({ waitUntil: 'domcontentloaded' })): Promise<() => Promise<void>> {
  const release = await holdScript(page, MAIN_SCRIPT)
  await start()
  await page.waitForFunction(() => [...document.scripts].some((s) => /\/index-[0-9a-f]+\.js$/.test(s.src)))
  return release
}

// Pixels a picture may differ in from the screen it shows: the edge smoothing of a rounded field's corner
// (a few dozen pixels) may come out differently.
const PICTURE_TOLERANCE = 200

/** Waits until `page` looks like the screenshot `shot` (images arrive a moment after a screen is drawn). */
function looksLike(browser: Browser, page: Page, shot: Buffer, what: string) {
  return waitFor(async () => differingPixels(browser, shot, await page.screenshot()), what, {
    until: (d) => d.n <= PICTURE_TOLERANCE,
  })
}

/** Whether the current start showed a picture. */
const pictureShown = (page: Page) =>
  page.evaluate(() => performance.getEntriesByName('start-screen-picture').length > 0 && document.getElementById('start-screen') !== null)

/** In how many pixels two screenshots differ, and the first of them, compared in a blank page. */
async function differingPixels(browser: Browser, a: Buffer, b: Buffer): Promise<{ n: number; first: string }> {
  const page = await browser.newPage()
  try {
    return await page.evaluate(
      async (pngs) => {
        // (No named functions in here: the test's compiler would wrap them in a helper the page lacks.)
        const [a, b] = await Promise.all(
          pngs.map(async (png) => {
            const img = new Image()
            img.src = `data:image/png;base64,${png}`
            await img.decode()
            const canvas = new OffscreenCanvas(img.width, img.height)
            const g = canvas.getContext('2d')!
            g.drawImage(img, 0, 0)
            return g.getImageData(0, 0, img.width, img.height)
          }),
        )
        if (!a || !b || a.width !== b.width || a.height !== b.height) return { n: Number.POSITIVE_INFINITY, first: 'another size' }
        const { width } = a
        const [p, q] = [a.data, b.data]
        let n = 0
        let first = ''
        for (let i = 0; i < p.length; i += 4)
          if (p[i] !== q[i] || p[i + 1] !== q[i + 1] || p[i + 2] !== q[i + 2]) {
            n++
            first ||= `${(i / 4) % width},${Math.floor(i / 4 / width)}`
          }
        return { n, first }
      },
      [a.toString('base64'), b.toString('base64')],
    )
  } finally {
    await page.close()
  }
}

interface Visit {
  page: Page
  problems: string[]
  violations: () => Promise<string[]>
}

/** Signed out the page shows sign-in: the phone form, or in the desktop shell device linking first. */
const SIGN_IN = '[data-testid="login-screen"], [data-testid="link-device-screen"]'

async function visit(browser: Browser, url: string, shell: 'none' | 'answers' | 'fails', ready = SIGN_IN): Promise<Visit> {
  const page = await browser.newPage()
  const problems: string[] = []
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`)
  })
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
  page.on('requestfailed', (req) => problems.push(`request failed: ${req.url()}`))
  await page.addInitScript(initScript(shell))
  await page.goto(url)
  // Screens of the route stack that are not on top stay mounted but hidden.
  await page.locator(ready).filter({ visible: true }).first().waitFor()
  return { page, problems, violations: () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations) }
}

describe('exported page under the product policy', () => {
  let server: StaticServer
  let browser: Browser

  before(async () => {
    assert.ok(existsSync(path.join(dist, 'index.html')), `no export in ${dist}: run "npm run export" first`)
    server = await serveExport(dist)
    browser = await launchChromium()
  })
  after(async () => {
    await browser?.close()
    await server?.close()
  })

  test('the policy is really in force, and its violations are seen', async () => {
    const { page, violations } = await visit(browser, `${server.origin}/`, 'none')
    const ran = await page.evaluate(() => {
      const script = document.createElement('script')
      script.textContent = 'window.__inlineRan = true'
      document.head.append(script)
      return (window as unknown as { __inlineRan?: boolean }).__inlineRan ?? false
    })
    assert.equal(ran, false)
    await page.waitForFunction(() => (window as unknown as { __violations: string[] }).__violations.length > 0)
    assert.deepEqual(await violations(), ['script-src-elem inline'])
    await page.close()
  })

  test('in a browser, signed out: the login route on the page background, no shell interface loaded', async () => {
    const { page, problems, violations } = await visit(browser, `${server.origin}/`, 'none')
    assert.equal(new URL(page.url()).pathname, '/login')
    const doc = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      dir: document.documentElement.dir,
      background: getComputedStyle(document.body).backgroundColor,
      inlineScripts: [...document.scripts].filter((s) => !s.src).length,
      scriptSources: [...document.scripts].map((s) => new URL(s.src).pathname),
    }))
    assert.deepEqual(
      { lang: doc.lang, dir: doc.dir, background: doc.background, inline: doc.inlineScripts },
      {
        lang: 'ar',
        dir: 'rtl',
        background: 'rgb(250, 249, 254)',
        inline: 0,
      },
    )
    for (const src of doc.scriptSources) assert.match(src, /^\/_expo\/static\/js\/web\//)
    assert.deepEqual(await violations(), [])
    assert.deepEqual(
      problems.filter((p) => !p.includes('favicon')),
      [],
    )
    assert.deepEqual(
      server.requests.filter((r) => /shell-(page|events)|DesktopShell/.test(r)),
      [],
    )
    // ...because each shell interface and the desktop adapters are script files of their own, loaded on first use.
    const chunks = readdirSync(path.join(dist, '_expo/static/js/web'))
    for (const name of ['shell-page', 'shell-events', 'DesktopShell']) {
      assert.equal(chunks.filter((f) => f.startsWith(`${name}-`) && f.endsWith('.js')).length, 1, name)
    }
    await page.close()
  })

  test('in the desktop shell: the adapters load as their own file and send the Arabic labels and the badge', async () => {
    const { page, problems, violations } = await visit(browser, `${server.origin}/`, 'answers')
    await page.waitForFunction(() => (window as unknown as { __calls: [string][] }).__calls.some(([cmd]) => cmd === 'shell_set_unread'))
    const calls = await page.evaluate(() => (window as unknown as { __calls: [string, any][] }).__calls)
    const labels = calls.find(([cmd]) => cmd === 'shell_set_labels')?.[1]?.labels
    assert.equal(labels?.appName, appName('ar'))
    assert.deepEqual(
      calls.find(([cmd]) => cmd === 'shell_set_unread'),
      ['shell_set_unread', { count: 0 }],
    )
    assert.ok(server.requests.some((r) => /^\/_expo\/static\/js\/web\/DesktopShell-[0-9a-f]+\.js$/.test(r)))
    assert.ok(server.requests.some((r) => /^\/_expo\/static\/js\/web\/shell-page-[0-9a-f]+\.js$/.test(r)))
    assert.deepEqual(await violations(), [])
    assert.deepEqual(
      problems.filter((p) => !p.includes('favicon')),
      [],
    )
    await page.close()
  })

  test('in the desktop shell, failing shell commands leave the page quiet', async () => {
    const { page, problems, violations } = await visit(browser, `${server.origin}/`, 'fails')
    await page.waitForFunction(() => (window as unknown as { __calls: [string][] }).__calls.some(([cmd]) => cmd === 'shell_set_labels'))
    // The sign-in screen still comes (its code may arrive after the labels were sent). A message the
    // page logs a task later reaches the test after the errors of every rejection before it.
    await page.locator(SIGN_IN).filter({ visible: true }).first().waitFor({ timeout: 15000 })
    await Promise.all([
      page.waitForEvent('console', (m) => m.text() === 'a task later'),
      page.evaluate(() => void setTimeout(() => console.log('a task later'), 0)),
    ])
    assert.equal(await page.locator(SIGN_IN).filter({ visible: true }).count(), 1)
    assert.deepEqual(await violations(), [])
    assert.deepEqual(
      problems.filter((p) => !p.includes('favicon')),
      [],
    )
    await page.close()
  })

  test('the frame encryption worker of calls is in the export and runs under the policy', async () => {
    const { page, violations } = await visit(browser, `${server.origin}/`, 'none')
    const ack = await page.evaluate(
      () =>
        new Promise<string>((resolve) => {
          const worker = new Worker('/livekit-e2ee-worker.js')
          worker.onerror = () => resolve('error')
          worker.onmessage = (e) => resolve(e.data.kind)
          worker.postMessage({
            kind: 'init',
            data: {
              keyProviderOptions: { sharedKey: true, ratchetWindowSize: 0, failureTolerance: -1, keyringSize: 16 },
              loglevel: 'warn',
            },
          })
        }),
    )
    assert.equal(ack, 'initAck')
    assert.deepEqual(await violations(), [])
    await page.close()
  })

  test('the import worker is in the export and reads an export under the policy', async () => {
    const { page, violations } = await visit(browser, `${server.origin}/`, 'none')
    const answer = await page.evaluate(
      () =>
        new Promise<unknown>((resolve) => {
          const worker = new Worker('/import-worker.js')
          worker.onerror = () => resolve('error')
          worker.onmessage = (e) => resolve(e.data)
          const file = new Blob(['31/12/2023, 21:05 - Ali: hi\n31/12/2023, 21:06 - Mina: hello\n'])
          worker.postMessage({ op: 'preview', file })
        }),
    )
    const preview = (answer as { kind: string; preview: { count: number; senders: string[]; dateOrder: string } }).preview
    assert.equal((answer as { kind: string }).kind, 'preview')
    assert.deepEqual([preview.count, preview.senders, preview.dateOrder], [2, ['Ali', 'Mina'], 'dmy'])
    assert.deepEqual(await violations(), [])
    await page.close()
  })

  test('each route file but the first screens is a script file of its own, fetched only when its route is shown', async () => {
    // What the bundler names a chunk after: the route file's name without its extension.
    const routeFiles = (dir: string, rel = ''): string[] =>
      readdirSync(path.join(dir, rel), { withFileTypes: true }).flatMap((e) =>
        e.isDirectory() ? routeFiles(dir, path.join(rel, e.name)) : /\.tsx?$/.test(e.name) ? [`./${path.join(rel, e.name)}`] : [],
      )
    const later = routeFiles(path.resolve(dist, '../src/app')).filter((f) => !(FIRST_ROUTES as readonly string[]).includes(f))
    const base = (file: string) => path.basename(file).replace(/\.tsx?$/, '')
    const chunks = readdirSync(path.join(dist, '_expo/static/js/web'))
    const chunksOf = (name: string) => chunks.filter((f) => f.startsWith(`${name}-`) && /-[0-9a-f]+\.js$/.test(f))
    for (const name of new Set(later.map(base))) {
      assert.ok(chunksOf(name).length >= later.filter((f) => base(f) === name).length, `a chunk for each route file named ${name}`)
    }
    for (const file of FIRST_ROUTES) assert.equal(chunksOf(base(file)).length, base(file) === 'index' ? 1 : 0, `${file} is in the entry`)
    const isRouteChunk = (r: string) => later.some((f) => r.startsWith(`/_expo/static/js/web/${base(f)}-`))

    const start = await visit(browser, `${server.origin}/`, 'answers')
    assert.deepEqual(server.requests.filter(isRouteChunk), [], 'the first screen fetches no route chunk')
    await start.page.close()
    const { page, problems } = await visit(browser, `${server.origin}/no/such/place`, 'answers', '[data-testid="screen-not-found"]')
    assert.equal(server.requests.filter((r) => r.startsWith('/_expo/static/js/web/+not-found-')).length, 1)
    assert.deepEqual(
      problems.filter((p) => !p.includes('favicon')),
      [],
    )
    await page.close()
  })

  // The page's early start asks for the chat list as soon as the token is read (when that is, against
  // the first render, depends on the shell's answer); the app state's own read must take that answer.
  test("a returning user's start asks the server for the chat list once, with the session's token, and shows it", async () => {
    const page = await browser.newPage()
    const asked = await playServer(page)
    await page.addInitScript(`
      localStorage.setItem('zelk.user', 'u1');
      window.__WEBSHELL_IPC__ = {
        invoke: async (cmd, args) => {
          if (cmd === 'keychain_get') return args.key === 'zelk.token' ? 'tok-1' : null;
          if (cmd === 'shell_app_info') return { version: '0.1.0', ciphersuite: '${CIPHERSUITE}', os: 'linux', updates: false };
          if (cmd.startsWith('shell_')) return null;
          throw 'Command ' + cmd + ' not found' },
        listen: async () => 1,
        unlisten: async () => {},
      };`)
    await page.goto(`${server.origin}/`)
    await page.getByTestId('chat-row-c1').filter({ visible: true }).waitFor()
    const chats = asked.filter((a) => a.startsWith('GET /chats '))
    assert.deepEqual(chats, ['GET /chats Bearer tok-1'])
    await page.close()
  })

  test('a start shows the chat list the last start kept, sealed, until the page draws the list itself', async () => {
    const page = await browser.newPage({ viewport: { width: 1100, height: 760 } })
    const problems: string[] = []
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
    await playServer(page)
    await page.addInitScript(KEEPING_SHELL)
    const keptPicture = async (before: string | null) =>
      (await (
        await page.waitForFunction((old) => {
          const now = localStorage.getItem('zelk.cache.startScreen.u1')
          return now !== null && now !== old && now
        }, before)
      ).jsonValue()) as string

    // The first start: no picture yet; once the list is drawn, one is kept, sealed like the list itself.
    await page.goto(`${server.origin}/`)
    await page.getByTestId('chat-row-c1').filter({ visible: true }).waitFor()
    let kept = await keptPicture(null)
    assert.ok(kept.startsWith('zs1.'), 'sealed')
    assert.ok(!kept.includes('Sara'), 'no chat title in the clear')

    for (const lang of ['ar', 'en']) {
      // The next start, with the stories strip's code held back: the page's own first drawing of the
      // list comes before it.
      const strip = await holdScript(page, STRIP_SCRIPT)
      const release = await startHeld(page)
      // The picture is drawn before the page's code runs.
      assert.ok(await pictureShown(page), `a picture in ${lang}`)
      const picture = await page.screenshot()
      assert.equal(await page.getByTestId('chat-row-c1').count(), 0, "the picture's rows are no part of the page")
      await release()
      // The page draws the list and the picture goes; the list looks as its picture did.
      await page.getByTestId('chat-row-c1').filter({ visible: true }).waitFor()
      await page.waitForFunction(() => document.getElementById('start-screen') === null)
      await looksLike(browser, page, picture, `the list in ${lang} to look as its picture`)
      await strip()
      await page.getByTestId('stories-strip').filter({ visible: true }).waitFor()
      if (lang === 'en') break
      // Another language: the picture in Arabic is not shown; the list in English is pictured anew.
      // (Set from a plain file of the export, where none of the page's code runs that could write a picture.)
      await page.goto(`${server.origin}/metadata.json`)
      kept = await page.evaluate(() => localStorage.getItem('zelk.cache.startScreen.u1')!)
      await page.evaluate(() => localStorage.setItem('zelk.lang', 'en'))
      const again = await startHeld(page, () => page.goto(`${server.origin}/`, { waitUntil: 'domcontentloaded' }))
      assert.equal(await pictureShown(page), false, 'no Arabic picture for an English page')
      await again()
      await page.getByTestId('chat-row-c1').filter({ visible: true }).waitFor()
      await keptPicture(kept)
    }

    // A window of another size shows no picture. (Resized on a plain file: a running list pictures itself
    // anew at its new size, and that picture would rightly be shown.)
    await page.goto(`${server.origin}/metadata.json`)
    await page.setViewportSize({ width: 900, height: 700 })
    const resized = await startHeld(page, () => page.goto(`${server.origin}/`, { waitUntil: 'domcontentloaded' }))
    assert.equal(await pictureShown(page), false, 'no picture for another window size')
    await resized()
    await page.getByTestId('chat-row-c1').filter({ visible: true }).waitFor()
    assert.deepEqual(problems, [])
    await page.close()
  })

  test("text typed into the picture's search field goes into the page's field once the page is live", async () => {
    const page = await browser.newPage({ viewport: { width: 1100, height: 760 } })
    const problems: string[] = []
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
    await playServer(page)
    await page.addInitScript(KEEPING_SHELL)
    await page.goto(`${server.origin}/`)
    const field = page.getByTestId('chat-search').filter({ visible: true })
    await page.getByTestId('chat-row-c1').filter({ visible: true }).waitFor()
    const box = (await field.boundingBox())!
    await page.waitForFunction(() => localStorage.getItem('zelk.cache.startScreen.u1') !== null)

    const release = await startHeld(page)
    assert.ok(await pictureShown(page))
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
    await page.keyboard.type('zz')
    await release()
    // The page's own field takes the text, and the list is searched with it: Sara's row is not shown.
    await page.waitForFunction(
      () => (document.querySelector('input[data-testid="chat-search"]') as HTMLInputElement | null)?.value === 'zz',
    )
    await page.getByTestId('chat-row-c1').waitFor({ state: 'hidden' })
    assert.deepEqual(problems, [])
    await page.close()
  })

  test('signed out, a start shows the sign-in screen the last start kept, without what the user typed', async () => {
    const { page, problems, violations } = await visit(browser, `${server.origin}/`, 'none')
    // The browser's own request for a site icon (the page has none) is the only one that may find nothing.
    const missing: string[] = []
    page.on('response', (r) => {
      if (r.status() >= 400 && new URL(r.url()).pathname !== '/favicon.ico') missing.push(r.url())
    })
    const kept = (await (await page.waitForFunction(() => localStorage.getItem('zelk.cache.startScreen'))).jsonValue()) as string
    assert.equal(JSON.parse(kept).screen, 'login')
    const live = await page.screenshot()
    await page.getByTestId('phone').fill('07701234567')
    const release = await startHeld(page)
    assert.ok(await pictureShown(page))
    await looksLike(browser, page, live, 'the picture to look as the sign-in screen')
    assert.ok(!(await page.evaluate(() => localStorage.getItem('zelk.cache.startScreen')!)).includes('07701234567'))
    await release()
    await page.getByTestId('login-screen').filter({ visible: true }).waitFor()
    await page.waitForFunction(() => document.getElementById('start-screen') === null)
    // Under the product's policy: the first script and the picture's style break no rule.
    assert.deepEqual(await violations(), [])
    assert.deepEqual(missing, [])
    assert.deepEqual(
      problems.filter((p) => !p.includes('status of 404')),
      [],
    )
    await page.close()
  })

  test('a path without an extension gets the page, which renders from there', async () => {
    const { page, problems, violations } = await visit(browser, `${server.origin}/settings/devices`, 'none', '#root > *')
    // The entry and the chunks it loads, all from the page's own script folder.
    assert.deepEqual(await page.evaluate(() => [...new Set([...document.scripts].map((s) => new URL(s.src).pathname.split('/')[1]))]), [
      '_expo',
    ])
    assert.ok(server.requests.includes('/settings/devices'))
    assert.deepEqual(await violations(), [])
    assert.deepEqual(problems, [])
    await page.close()
  })
})
