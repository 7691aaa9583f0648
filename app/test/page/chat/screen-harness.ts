// Two signed-in pages of two users, each in its own Chromium context with the conversation screen,
// next to the test server over real HTTPS. Chromium's fake microphone stands in for a real one.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Browser, Page } from 'playwright-core'
import { launchChromium } from '../../support/chromium'
import { cachedBuild } from '../../support/page-build-cache'
import { API_ORIGIN_MARK, APP_ROOT, apiRewrite, serveTestPage, testPageBuild } from '../../support/test-page'
import { startHarness, type Harness } from '../../../../testserver/src/testing.ts'
import { Api } from '@/api/api'

const here = path.dirname(fileURLToPath(import.meta.url))

export interface User {
  userId: string
  token: string
  api: Api
}

export interface Stage {
  h: Harness
  browser: Browser
  origin: string
  /** A new page of a new user (signed in), with its page errors collected. */
  signedIn(name: string, options?: { lang?: string }): Promise<{ page: Page; user: User; problems: string[] }>
  close(): Promise<void>
}

/**
 * Builds the page of `entry` (a file next to this one) and starts the server and Chromium. With
 * `productHead` the page has the product's own head (its font stack and reset), for tests of sizes;
 * with `dev` it is React's development build (its profiler reports renders).
 */
export async function openStage(entry = 'screen-page.tsx', options: { productHead?: boolean; dev?: boolean } = {}): Promise<Stage> {
  const out = mkdtempSync(path.join(tmpdir(), 'vesket-chat-screen-'))
  let apiOrigin = ''
  const server = await serveTestPage(
    out,
    undefined,
    apiRewrite(() => apiOrigin),
  )
  const origin = server.origin
  let h: Harness | undefined
  let browser: Browser | undefined
  try {
    h = await startHarness({ extraOrigins: [origin] })
    apiOrigin = h.origin
    await cachedBuild(
      {
        ...testPageBuild({ router: path.join(here, '..', 'router-stub.ts'), apiOrigin: API_ORIGIN_MARK, dev: options.dev }),
        entryPoints: { page: path.join(here, entry) },
        format: 'esm',
        splitting: true,
        entryNames: '[name]',
      },
      { outdir: out },
    )
    writeFileSync(
      path.join(out, 'index.html'),
      options.productHead
        ? readFileSync(path.join(APP_ROOT, 'public/index.html'), 'utf8')
            .replace('%WEB_TITLE%', 'chat')
            .replace('</head>', '<style>#root > div { flex: 1 }</style>\n  </head>')
            .replace('</body>', '  <script type="module" src="/page.js"></script>\n  </body>')
        : '<!doctype html><html><head><meta charset="utf-8"><style>html,body,#root{height:100%;margin:0}</style></head>' +
            '<body><div id="root"></div><script type="module" src="/page.js"></script></body></html>',
    )
    browser = await launchChromium(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'])
  } catch (err) {
    // A stage that could not open stops what it started: the file fails instead of waiting on open handles.
    await browser?.close().catch(() => {})
    await h?.close().catch(() => {})
    await server.close().catch(() => {})
    rmSync(out, { recursive: true, force: true })
    throw err
  }
  return stageOf(out, server, origin, h, browser)
}

function stageOf(out: string, server: Awaited<ReturnType<typeof serveTestPage>>, origin: string, h: Harness, browser: Browser): Stage {
  return {
    h,
    browser,
    origin,
    async signedIn(name, options = {}) {
      const context = await browser.newContext({
        ignoreHTTPSErrors: true,
        acceptDownloads: true,
        viewport: { width: 720, height: 900 },
        permissions: ['microphone', 'clipboard-read', 'clipboard-write'],
      })
      const page = await context.newPage()
      const problems: string[] = []
      page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
      await page.addInitScript(
        `window.process = { env: {} };${options.lang ? `localStorage.setItem('zelk.lang', ${JSON.stringify(options.lang)});` : ''}`,
      )
      await page.goto(origin)
      await page.getByTestId('idle').waitFor()
      const u = await h.user(name)
      await page.evaluate(([token, userId]) => (window as any).__app.signIn(token, userId), [u.token, u.userId])
      await page.waitForFunction(() => (window as any).__app?.online === true)
      return { page, problems, user: { ...u, api: new Api(u.token, { baseUrl: h.origin, fetch: h.fetch }) } }
    },
    async close() {
      await browser.close()
      await h.close()
      await server.close()
      rmSync(out, { recursive: true, force: true })
    },
  }
}

/** Opens a chat on the page, once the chat list holds it. */
export async function openChat(page: Page, chatId: string): Promise<void> {
  await page.evaluate(() => (window as any).__app.refreshChats())
  await page.waitForFunction((id) => (window as any).__app.chats.some((c: { id: string }) => c.id === id), chatId)
  await page.evaluate((id) => (window as any).__openChat(id), chatId)
  await page.getByTestId('chat-screen').waitFor()
}

/** Presses and holds a row long enough for its message sheet. */
export async function longPress(page: Page, testId: string): Promise<void> {
  const box = await page.getByTestId(testId).boundingBox()
  if (!box) throw new Error(`no ${testId}`)
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  await page.mouse.down()
  await page.waitForTimeout(600)
  await page.mouse.up()
}
