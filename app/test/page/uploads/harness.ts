// A page in Debian's Chromium that runs the upload manager with the XHR transport against the test
// server over real HTTPS. The page comes from its own origin, which the test server allows.
import { createServer, type Server } from 'node:http'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import type { BrowserContext, Page } from 'playwright-core'
import { launchChromiumProfile } from '../../support/chromium'
import { cachedScript } from '../../support/page-build-cache'
import { startHarness, type Harness } from '../../../../testserver/src/testing.ts'

const here = path.dirname(fileURLToPath(import.meta.url))

export interface UploadPage {
  h: Harness
  page: Page
  token: string
  close(): Promise<void>
}

async function bundle(): Promise<string> {
  return await cachedScript({
    entryPoints: [path.join(here, 'entry.ts')],
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: 'chrome120',
    logLevel: 'silent',
  })
}

export async function openUploadPage(): Promise<UploadPage> {
  const script = await bundle()
  const pages: Server = createServer((req, res) => {
    if (req.url === '/page.js') {
      res.writeHead(200, { 'content-type': 'text/javascript; charset=utf-8' })
      res.end(script)
    } else {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
      res.end('<!doctype html><meta charset="utf-8"><script src="/page.js"></script>')
    }
  })
  await new Promise<void>((resolve) => pages.listen(0, '127.0.0.1', resolve))
  const address = pages.address()
  if (address === null || typeof address === 'string') throw new Error('no port')
  const pageOrigin = `http://127.0.0.1:${address.port}`

  const h = await startHarness({ extraOrigins: [pageOrigin] })
  const profile = mkdtempSync(path.join(tmpdir(), 'vesket-upload-page-'))
  let browser: BrowserContext | null = null
  try {
    // A fresh profile folder each time; the test server's own certificate is accepted.
    browser = await launchChromiumProfile(profile, { ignoreHTTPSErrors: true })
    const page = await browser.newPage()
    await page.goto(pageOrigin)
    await page.waitForFunction(() => 'uploadPage' in globalThis)
    const { token } = await h.user('Ana')
    const opened = browser
    return {
      h,
      page,
      token,
      close: async () => {
        await opened.close()
        await h.close()
        await new Promise<void>((resolve) => pages.close(() => resolve()))
        rmSync(profile, { recursive: true, force: true })
      },
    }
  } catch (err) {
    await browser?.close()
    await h.close()
    pages.close()
    rmSync(profile, { recursive: true, force: true })
    throw err
  }
}
