// The call screen's test page next to the test server and a stand-in media server: bundled with the
// page's own head and the frame encryption worker the export carries, served from its own origin, and
// opened in Debian's Chromium, one browser context per user.
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Browser, Page } from 'playwright-core'
import { startHarness, type Harness } from '../../../../testserver/src/testing.ts'
import { launchChromium } from '../../support/chromium'
import { FakeMedia, type MediaEvent } from '../../support/fake-media'
import { cachedBuild } from '../../support/page-build-cache'
import { API_ORIGIN_MARK, APP_ROOT, apiRewrite, serveTestPage, testPageBuild } from '../../support/test-page'

const here = path.dirname(fileURLToPath(import.meta.url))

export interface CallPages {
  h: Harness
  media: FakeMedia
  /** A signed-in page of the call screen in a fresh browser context. `init` runs before the page's scripts. */
  open(lang: 'ar' | 'ckb' | 'en', user: { userId: string; token: string }, init?: string): Promise<Page>
  problems: string[]
  close(): Promise<void>
}

export async function startCallPages(): Promise<CallPages> {
  const out = mkdtempSync(path.join(tmpdir(), 'vesket-call-page-'))
  let apiOrigin = ''
  const pages = await serveTestPage(
    out,
    undefined,
    apiRewrite(() => apiOrigin),
  )
  const h = await startHarness({ extraOrigins: [pages.origin] })
  apiOrigin = h.origin
  await h.control('POST', 'calls/media', { url: 'wss://media.test.invalid' })
  const media = new FakeMedia()
  const problems: string[] = []
  let browser: Browser | undefined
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
    // The worker is served at the root, as the export places it.
    copyFileSync(
      path.join(APP_ROOT, 'node_modules/livekit-client/dist/livekit-client.e2ee.worker.js'),
      path.join(out, 'livekit-e2ee-worker.js'),
    )
    const head = readFileSync(path.join(APP_ROOT, 'public/index.html'), 'utf8')
    writeFileSync(
      path.join(out, 'index.html'),
      head.replace('%WEB_TITLE%', 'call').replace('</body>', '  <script type="module" src="/entry.js"></script>\n  </body>'),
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
    media,
    problems,
    async open(lang, user, init) {
      const context = await opened.newContext({ ignoreHTTPSErrors: true, viewport: { width: 900, height: 700 } })
      const page = await context.newPage()
      page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
      // The media server's events reach the room of the identity they are for, in order.
      let chain = Promise.resolve()
      await page.exposeFunction('__fakeMedia', (op: string, args: Record<string, unknown>) =>
        media.call(op, args, (event: MediaEvent) => {
          chain = chain.then(() =>
            page.evaluate(([id, ev]) => (window as any).__mediaSinks[id]?.(ev), [String(args.identity), event] as const).catch(() => {}),
          )
        }),
      )
      if (init) await page.addInitScript(init)
      await page.addInitScript(`window.process = { env: {} }; localStorage.setItem('zelk.lang', ${JSON.stringify(lang)});`)
      await page.goto(pages.origin)
      await page.waitForFunction(() => 'signedIn' in JSON.parse(document.querySelector('[data-testid=session]')?.textContent || '{}'))
      await page.evaluate(([token, id]) => (window as any).__app.signIn(token, id), [user.token, user.userId])
      // Signed in with the realtime connection up: frame keys go out on it.
      await page.waitForFunction(() => JSON.parse(document.querySelector('[data-testid=session]')!.textContent!).online)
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
