// Two signed-in pages of two users, each in its own Chromium context with the conversation screen,
// next to the test server over real HTTPS. Chromium's fake microphone stands in for a real one.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Browser, Page } from 'playwright-core'
import type { TestClient } from '../../../../testserver/src/test-client.ts'
import { startEntryPages, type PageLang } from '../../support/entry-pages'
import type { Harness } from '../../../../testserver/src/testing.ts'

const here = path.dirname(fileURLToPath(import.meta.url))

export interface User {
  userId: string
  token: string
  api: TestClient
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
  const stage = await startEntryPages({
    name: 'chat-screen',
    entry: path.join(here, entry),
    script: 'page',
    splitting: true,
    dev: options.dev,
    html: options.productHead ? { title: 'chat', style: '#root > div { flex: 1 }' } : 'bare',
    chromiumArgs: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
    context: {
      acceptDownloads: true,
      viewport: { width: 720, height: 900 },
      permissions: ['microphone', 'clipboard-read', 'clipboard-write'],
    },
    loaded: (page) => page.getByTestId('idle').waitFor(),
    signedIn: (page) => page.waitForFunction(() => (window as any).__app?.online === true),
  })
  return {
    h: stage.h,
    browser: stage.browser,
    origin: stage.origin,
    async signedIn(name, options = {}) {
      const problems: string[] = []
      const page = await stage.open(options.lang as PageLang | undefined, undefined, { problems })
      const u = await stage.h.user(name)
      await stage.signIn(page, u)
      return { page, problems, user: { ...u, api: stage.api(u) } }
    },
    close: stage.close,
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
