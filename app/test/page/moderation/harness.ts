// The moderation screens' test page next to the test server: bundled with the page's own head,
// served from its own origin and opened in Debian's Chromium, one signed-in user per page.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Browser, Page } from 'playwright-core'
import { launchChromium } from '../../support/chromium'
import { cachedBuild } from '../../support/page-build-cache'
import { API_ORIGIN_MARK, APP_ROOT, apiRewrite, serveTestPage, testPageBuild } from '../../support/test-page'
import { startHarness, type Harness } from '../../../../testserver/src/testing.ts'

const here = path.dirname(fileURLToPath(import.meta.url))

export type User = { userId: string; token: string; phone: string }

export interface ModerationPages {
  h: Harness
  /** The page's own origin (object URLs the page makes carry it). */
  origin: string
  /** A page in a fresh browser context, in the given language, signed in as `user`. */
  open(lang: 'ar' | 'en', user: User): Promise<Page>
  /** Everything the pages reported as broken (page errors). */
  problems: string[]
  close(): Promise<void>
}

export async function startModerationPages(): Promise<ModerationPages> {
  const out = mkdtempSync(path.join(tmpdir(), 'vesket-moderation-page-'))
  let apiOrigin = ''
  const pages = await serveTestPage(
    out,
    undefined,
    apiRewrite(() => apiOrigin),
  )
  const h = await startHarness({ extraOrigins: [pages.origin] })
  apiOrigin = h.origin
  let browser: Browser | undefined
  const problems: string[] = []
  try {
    await cachedBuild(
      {
        ...testPageBuild({ router: path.join(here, '../router-stub.ts'), apiOrigin: API_ORIGIN_MARK }),
        entryPoints: [path.join(here, 'entry.tsx')],
        format: 'esm',
        entryNames: '[name]',
      },
      { outdir: out },
    )
    const head = readFileSync(path.join(APP_ROOT, 'public/index.html'), 'utf8')
    writeFileSync(
      path.join(out, 'index.html'),
      head.replace('%WEB_TITLE%', 'moderation').replace('</body>', '  <script type="module" src="/entry.js"></script>\n  </body>'),
    )
    browser = await launchChromium()
  } catch (err) {
    await h.close()
    await pages.close()
    rmSync(out, { recursive: true, force: true })
    throw err
  }
  const opened = browser
  return {
    h,
    origin: pages.origin,
    problems,
    async open(lang, user) {
      const context = await opened.newContext({ ignoreHTTPSErrors: true, acceptDownloads: true, viewport: { width: 900, height: 1000 } })
      const page = await context.newPage()
      page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
      await page.addInitScript(`window.process = { env: {} }; localStorage.setItem('zelk.lang', ${JSON.stringify(lang)});`)
      await page.goto(pages.origin)
      await page.waitForFunction(() => 'signedIn' in JSON.parse(document.querySelector('[data-testid=session]')?.textContent || '{}'))
      await page.evaluate(([token, id]) => (window as any).__app.signIn(token, id), [user.token, user.userId])
      await page.waitForFunction(() => JSON.parse(document.querySelector('[data-testid=session]')!.textContent!).signedIn)
      return page
    },
    async close() {
      await opened.close()
      await h.close()
      await pages.close()
      rmSync(out, { recursive: true, force: true })
    },
  }
}

export const show = (page: Page, name: string) => page.evaluate((n) => (window as any).__show(n), name)
export const routed = (page: Page) => page.evaluate(() => [...(window as any).__router] as string[])

/** Keeps a screenshot when MODERATION_SHOTS names a folder. */
export async function shot(page: Page, name: string): Promise<void> {
  const dir = process.env.MODERATION_SHOTS
  if (!dir) return
  mkdirSync(dir, { recursive: true })
  await page.screenshot({ path: path.join(dir, `${name}.png`), fullPage: true })
}
