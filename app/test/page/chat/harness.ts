// A page in Debian's Chromium with the conversation's browser entry, next to the test server over
// real HTTPS. The page comes from its own origin, which the test server allows.
import { mkdtempSync, rmSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import type { BrowserContext, Page } from 'playwright-core'
import { launchChromiumProfile } from '../../support/chromium'
import { cachedScript } from '../../support/page-build-cache'
import { startHarness, type Harness } from '../../../../testserver/src/testing.ts'

const here = path.dirname(fileURLToPath(import.meta.url))

export interface ChatPage {
  h: Harness
  page: Page
  close(): Promise<void>
}

export async function openChatPage(): Promise<ChatPage> {
  const script = await cachedScript({
    entryPoints: [path.join(here, 'entry.ts')],
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: 'chrome120',
    logLevel: 'silent',
  })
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
  const address = pages.address()
  if (address === null || typeof address === 'string') throw new Error('no port')
  const pageOrigin = `http://127.0.0.1:${address.port}`

  const h = await startHarness({ extraOrigins: [pageOrigin] })
  const profile = mkdtempSync(path.join(tmpdir(), 'vesket-chat-page-'))
  let browser: BrowserContext | null = null
  try {
    browser = await launchChromiumProfile(profile, { ignoreHTTPSErrors: true, acceptDownloads: true })
    const page = await browser.newPage()
    await page.goto(pageOrigin)
    await page.waitForFunction(() => 'chatPage' in globalThis)
    const opened = browser
    return {
      h,
      page,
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
