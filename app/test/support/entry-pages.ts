// A test page of one entry next to the test server over real HTTPS, opened in Debian's Chromium. The
// page comes from its own origin, which the test server allows; what the start-up brings up it also
// takes down again when a later step fails, so a test file fails instead of waiting on open handles.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import { tmpdir } from 'node:os'
import path from 'node:path'
import type { Browser, BrowserContext, BrowserContextOptions, Page } from 'playwright-core'
import { TestClient } from '../../../testserver/src/test-client.ts'
import { startHarness, type Harness } from '../../../testserver/src/testing.ts'
import { launchChromium, launchChromiumProfile } from './chromium'
import { cachedBuild, cachedScript } from './page-build-cache'
import { API_ORIGIN_MARK, APP_ROOT, apiRewrite, serveTestPage, testPageBuild } from './test-page'

export type PageUser = { userId: string; token: string }

export type PageLang = 'ar' | 'ckb' | 'en'

/** Ends what was started, last first; every step runs even when one before it fails. */
class Teardown {
  private readonly steps: (() => unknown)[] = []

  add(step: () => unknown): void {
    this.steps.push(step)
  }

  /** Runs every step; the first failure is thrown once all have run. */
  async run(): Promise<void> {
    let failure: { err: unknown } | undefined
    for (const step of this.steps.splice(0).reverse()) {
      try {
        await step()
      } catch (err) {
        failure ??= { err }
      }
    }
    if (failure) throw failure.err
  }

  /** Runs every step for a start-up that failed with `err`, and throws `err`. */
  async abandon(err: unknown): Promise<never> {
    await this.run().catch(() => {})
    throw err
  }
}

/** The session marker the test entries show: present once the app state has loaded. */
const sessionShown = (page: Page) =>
  page.waitForFunction(() => 'signedIn' in JSON.parse(document.querySelector('[data-testid=session]')?.textContent || '{}'))

const sessionSignedIn = (page: Page) =>
  page.waitForFunction(() => JSON.parse(document.querySelector('[data-testid=session]')!.textContent!).signedIn)

export interface EntryPagesOptions {
  /** Names the temporary output folder (`vesket-<name>-page-`). */
  name: string
  /** The entry file the page is built from. */
  entry: string
  /** The bundled script's name; by default the entry's file name without its extension. */
  script?: string
  /** Shared chunks for the entry's dynamic imports. */
  splitting?: boolean
  /** React's development build. */
  dev?: boolean
  /**
   * The page's HTML: the product's own head (its font stack and reset), titled `title` and with `style`
   * added; or `bare`, a plain full-height root.
   */
  html?: { title: string; style?: string } | 'bare'
  chromiumArgs?: readonly string[]
  /** Each page's browser context; the test server's own certificate is always accepted. */
  context?: BrowserContextOptions
  /** The page's own marker that it has loaded; by default the session marker. */
  loaded?(page: Page): Promise<unknown>
  /** The page's marker that a sign-in has gone through; by default the session marker's `signedIn`. */
  signedIn?(page: Page): Promise<unknown>
  /**
   * Runs once the test server is up, before the page is built (`out` is the folder the page is served
   * from). What it starts it hands to `onClose`, which ends it after the browser and before the server.
   */
  prepare?(h: Harness, out: string, onClose: (step: () => unknown) => void): Promise<void>
}

export interface OpenOptions {
  /** Runs on the new page before it loads: functions it exposes, scripts that run before its own. */
  before?(page: Page): Promise<void>
  /** Where this page's errors go; by default the shared `problems`. */
  problems?: string[]
}

export interface EntryPages {
  h: Harness
  /** The page's own origin (object URLs the page makes carry it). */
  origin: string
  browser: Browser
  /** Everything the pages reported as broken (page errors). */
  problems: string[]
  /** A client of the test server as `user`. */
  api(user: PageUser): TestClient
  /**
   * A page in a fresh browser context, in `lang` (the page's own default when none), loaded; signed in
   * as `user` when one is given.
   */
  open(lang: PageLang | undefined, user?: PageUser, options?: OpenOptions): Promise<Page>
  /** Signs a loaded page in as `user` and waits for the page to show it. */
  signIn(page: Page, user: PageUser): Promise<void>
  close(): Promise<void>
}

/** Builds the page of `options.entry`, serves it, and starts the test server and Chromium. */
export async function startEntryPages(options: EntryPagesOptions): Promise<EntryPages> {
  const teardown = new Teardown()
  const out = mkdtempSync(path.join(tmpdir(), `vesket-${options.name}-page-`))
  teardown.add(() => rmSync(out, { recursive: true, force: true }))
  let h: Harness | undefined
  let browser: Browser
  let origin: string
  try {
    const pages = await serveTestPage(
      out,
      undefined,
      apiRewrite(() => h!.origin),
    )
    origin = pages.origin
    teardown.add(() => pages.close())
    h = await startHarness({ extraOrigins: [origin] })
    const server = h
    teardown.add(() => server.close())
    await options.prepare?.(server, out, (step) => teardown.add(step))
    const script = options.script ?? path.basename(options.entry, path.extname(options.entry))
    await cachedBuild(
      {
        ...testPageBuild({ router: path.join(APP_ROOT, 'test/page/router-stub.ts'), apiOrigin: API_ORIGIN_MARK, dev: options.dev }),
        entryPoints: options.script ? { [script]: options.entry } : [options.entry],
        format: 'esm',
        ...(options.splitting ? { splitting: true } : {}),
        entryNames: '[name]',
      },
      { outdir: out },
    )
    writeFileSync(path.join(out, 'index.html'), pageHtml(options.html ?? { title: options.name }, `/${script}.js`))
    browser = await launchChromium(options.chromiumArgs)
    const opened = browser
    teardown.add(() => opened.close())
  } catch (err) {
    return await teardown.abandon(err)
  }
  const server = h
  const problems: string[] = []
  const loaded = options.loaded ?? sessionShown
  const signedIn = options.signedIn ?? sessionSignedIn
  const signIn = async (page: Page, user: PageUser) => {
    await page.evaluate(([token, id]) => (window as any).__app.signIn(token, id), [user.token, user.userId])
    await signedIn(page)
  }
  return {
    h: server,
    origin,
    browser,
    problems,
    api: (user) => new TestClient(user.token, { baseUrl: server.origin, fetch: server.fetch }),
    async open(lang, user, open = {}) {
      const context = await browser.newContext({ ...options.context, ignoreHTTPSErrors: true })
      const page = await context.newPage()
      const errors = open.problems ?? problems
      page.on('pageerror', (err) => errors.push(`page error: ${err.message}`))
      await open.before?.(page)
      await page.addInitScript(`window.process = { env: {} };${lang ? ` localStorage.setItem('zelk.lang', ${JSON.stringify(lang)});` : ''}`)
      await page.goto(origin)
      await loaded(page)
      if (user) await signIn(page, user)
      return page
    },
    signIn,
    close: () => teardown.run(),
  }
}

function pageHtml(html: { title: string; style?: string } | 'bare', script: string): string {
  const tag = `<script type="module" src="${script}"></script>`
  if (html === 'bare') {
    return (
      '<!doctype html><html><head><meta charset="utf-8"><style>html,body,#root{height:100%;margin:0}</style></head>' +
      `<body><div id="root"></div>${tag}</body></html>`
    )
  }
  let head = readFileSync(path.join(APP_ROOT, 'public/index.html'), 'utf8').replace('%WEB_TITLE%', html.title)
  if (html.style) head = head.replace('</head>', `<style>${html.style}</style>\n  </head>`)
  return head.replace('</body>', `  ${tag}\n  </body>`)
}

/**
 * Hands the page's desktop commands to `call` through a stand-in of the shell's bridge: the page sees
 * the answer's `ok`, or a rejection with its `err` (also when `call` itself throws).
 */
export async function forwardShell(page: Page, call: (cmd: string, args: object) => Promise<unknown>): Promise<void> {
  await page.exposeFunction('__host', async (cmd: string, args: object) => {
    try {
      return await call(cmd, args)
    } catch (err) {
      return { err }
    }
  })
  await page.addInitScript(`
    window.__WEBSHELL_IPC__ = {
      invoke: async (cmd, args) => { const a = await window.__host(cmd, args); if ('err' in a) throw a.err; return a.ok },
      listen: async () => 1,
      unlisten: async () => {},
    };`)
}

export interface ScriptPage {
  h: Harness
  page: Page
  close(): Promise<void>
}

/**
 * One page that runs `entry` bundled as a plain script (no app, no router) in a browser with a fresh
 * profile folder, once the script has set `global`.
 */
export async function openScriptPage(options: {
  /** Names the profile folder (`vesket-<name>-page-`). */
  name: string
  entry: string
  global: string
  context?: { acceptDownloads?: boolean }
}): Promise<ScriptPage> {
  const script = await cachedScript({
    entryPoints: [options.entry],
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: 'chrome120',
    logLevel: 'silent',
  })
  const teardown = new Teardown()
  try {
    const pages: Server = createServer((req, res) => {
      if (req.url === '/page.js') {
        res.writeHead(200, { 'content-type': 'text/javascript; charset=utf-8' })
        res.end(script)
      } else {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
        res.end('<!doctype html><meta charset="utf-8"><body><script src="/page.js"></script></body>')
      }
    })
    await new Promise<void>((resolve) => pages.listen(0, '127.0.0.1', resolve))
    teardown.add(() => new Promise<void>((resolve) => pages.close(() => resolve())))
    const address = pages.address()
    if (address === null || typeof address === 'string') throw new Error('no port')
    const pageOrigin = `http://127.0.0.1:${address.port}`

    const h = await startHarness({ extraOrigins: [pageOrigin] })
    teardown.add(() => h.close())
    const profile = mkdtempSync(path.join(tmpdir(), `vesket-${options.name}-page-`))
    teardown.add(() => rmSync(profile, { recursive: true, force: true }))
    const browser: BrowserContext = await launchChromiumProfile(profile, { ignoreHTTPSErrors: true, ...options.context })
    teardown.add(() => browser.close())
    const page = await browser.newPage()
    await page.goto(pageOrigin)
    await page.waitForFunction((name) => name in globalThis, options.global)
    return { h, page, close: () => teardown.run() }
  } catch (err) {
    return await teardown.abandon(err)
  }
}
