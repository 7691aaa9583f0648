// The import test page next to the test server: bundled with the page's own head, served from its own
// origin and opened in Debian's Chromium, its desktop commands forwarded to a vesket-core-host.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Browser, Page } from 'playwright-core'
import { launchChromium } from '../../support/chromium'
import { CoreHost, freshHome, startKeyring, type Keyring } from '../../support/core-host'
import { cachedBuild } from '../../support/page-build-cache'
import { API_ORIGIN_MARK, APP_ROOT, apiRewrite, serveTestPage, testPageBuild } from '../../support/test-page'
import { startHarness, type Harness } from '../../../../testserver/src/testing.ts'

const here = path.dirname(fileURLToPath(import.meta.url))

export interface ImportStage {
  h: Harness
  host: CoreHost
  /** A signed-in page of a new user in the given language, its MLS device running on the host. */
  open(name: string, lang: 'ar' | 'en'): Promise<{ page: Page; user: { userId: string; token: string }; problems: string[] }>
  close(): Promise<void>
}

export async function openImportStage(): Promise<ImportStage> {
  const out = mkdtempSync(path.join(tmpdir(), 'vesket-import-page-'))
  let apiOrigin = ''
  const pages = await serveTestPage(
    out,
    undefined,
    apiRewrite(() => apiOrigin),
  )
  const home = freshHome()
  let h: Harness | undefined
  let keyring: Keyring | undefined
  let host: CoreHost | undefined
  let browser: Browser | undefined
  const stop = async () => {
    await browser?.close().catch(() => {})
    await host?.close().catch(() => {})
    await keyring?.stop().catch(() => {})
    await h?.close().catch(() => {})
    await pages.close().catch(() => {})
    home.remove()
    rmSync(out, { recursive: true, force: true })
  }
  try {
    h = await startHarness({ extraOrigins: [pages.origin] })
    apiOrigin = h.origin
    keyring = await startKeyring()
    host = new CoreHost({ PATH: process.env.PATH, HOME: home.home, XDG_DATA_HOME: home.dataHome, ...keyring.env })
    await cachedBuild(
      {
        ...testPageBuild({ router: path.join(here, '../router-stub.ts'), apiOrigin: API_ORIGIN_MARK }),
        entryPoints: [path.join(here, 'entry.tsx')],
        format: 'esm',
        splitting: true,
        entryNames: '[name]',
      },
      { outdir: out },
    )
    const head = readFileSync(path.join(APP_ROOT, 'public/index.html'), 'utf8')
    writeFileSync(
      path.join(out, 'index.html'),
      head
        .replace('%WEB_TITLE%', 'import')
        .replace('</head>', '<style>#root > div { flex: 1 }</style>\n  </head>')
        .replace('</body>', '  <script type="module" src="/entry.js"></script>\n  </body>'),
    )
    browser = await launchChromium()
  } catch (err) {
    await stop()
    throw err
  }
  const [server, core, chromium] = [h, host, browser]
  return {
    h: server,
    host: core,
    async open(name, lang) {
      const context = await chromium.newContext({ ignoreHTTPSErrors: true, viewport: { width: 720, height: 900 } })
      const page = await context.newPage()
      const problems: string[] = []
      page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
      await page.exposeFunction('__host', (cmd: string, args: object) => core.call(cmd, args))
      await page.addInitScript(`
        window.process = { env: {} };
        localStorage.setItem('zelk.lang', ${JSON.stringify(lang)});
        window.__WEBSHELL_IPC__ = {
          invoke: async (cmd, args) => { const a = await window.__host(cmd, args); if ('err' in a) throw a.err; return a.ok },
          listen: async () => 1,
          unlisten: async () => {},
        };`)
      await page.goto(pages.origin)
      await page.getByTestId('shown-none').waitFor()
      const user = await server.user(name)
      await page.evaluate(([token, id]) => (window as any).__app.signIn(token, id), [user.token, user.userId])
      return { page, user, problems }
    },
    close: stop,
  }
}
