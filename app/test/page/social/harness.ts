// The social screens' test page next to the test server: bundled with the page's own head (fonts,
// reset), served from its own origin, and opened in Debian's Chromium as one or more users.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { deflateSync } from 'node:zlib'
import type { Browser, Page } from 'playwright-core'
import { launchChromium } from '../../support/chromium'
import { cachedBuild } from '../../support/page-build-cache'
import { API_ORIGIN_MARK, APP_ROOT, apiRewrite, serveTestPage, testPageBuild } from '../../support/test-page'
import { startHarness, type Harness } from '../../../../testserver/src/testing.ts'

const here = path.dirname(fileURLToPath(import.meta.url))

export interface SocialPages {
  h: Harness
  /**
   * A page of the test screens in a fresh browser context, in the given language, signed out. With
   * `shell`, a stand-in desktop marker forwards the page's commands to it (a vesket-core-host).
   */
  open(lang: 'ar' | 'ckb' | 'en', shell?: { call(cmd: string, args: object): Promise<unknown> }): Promise<Page>
  /** Everything the pages reported as broken (page errors). */
  problems: string[]
  close(): Promise<void>
}

export async function startSocialPages(): Promise<SocialPages> {
  const out = mkdtempSync(path.join(tmpdir(), 'vesket-social-page-'))
  let apiOrigin = ''
  const pages = await serveTestPage(
    out,
    undefined,
    apiRewrite(() => apiOrigin),
  )
  const origin = pages.origin
  const h = await startHarness({ extraOrigins: [origin] })
  apiOrigin = h.origin
  let browser: Browser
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
      head.replace('%WEB_TITLE%', 'social').replace('</body>', '  <script type="module" src="/entry.js"></script>\n  </body>'),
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
    problems,
    async open(lang, shell) {
      const context = await opened.newContext({ ignoreHTTPSErrors: true, viewport: { width: 900, height: 900 } })
      const page = await context.newPage()
      page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
      if (shell) {
        await page.exposeFunction('__host', async (cmd: string, args: object) => {
          try {
            return await shell.call(cmd, args)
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
      await page.addInitScript(`window.process = { env: {} }; localStorage.setItem('zelk.lang', ${JSON.stringify(lang)});`)
      await page.goto(origin)
      await page.waitForFunction(() => 'signedIn' in JSON.parse(document.querySelector('[data-testid=session]')?.textContent || '{}'))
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

/** A small opaque PNG of one colour (a real image the page can decode and re-encode). */
export function solidPng(width: number, height: number, rgb: [number, number, number]): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    return c >>> 0
  })
  const crc = (buf: Buffer) => {
    let c = 0xffffffff
    for (const b of buf) c = crcTable[(c ^ b) & 0xff]! ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
  }
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4)
    len.writeUInt32BE(data.length)
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data])
    const sum = Buffer.alloc(4)
    sum.writeUInt32BE(crc(body))
    return Buffer.concat([len, body, sum])
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8
  ihdr[9] = 2
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => rgb).flat())])
  const raw = Buffer.concat(Array.from({ length: height }, () => row))
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}
