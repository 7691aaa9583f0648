// The call screen's test page next to the test server and a stand-in media server: bundled with the
// page's own head and the frame encryption worker the export carries, served from its own origin, and
// opened in Debian's Chromium, one browser context per user.
import { copyFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Page } from 'playwright-core'
import { startEntryPages, type EntryPages, type PageUser } from '../../support/entry-pages'
import { FakeMedia, type MediaEvent } from '../../support/fake-media'
import { APP_ROOT } from '../../support/test-page'

const here = path.dirname(fileURLToPath(import.meta.url))

export interface CallPages extends Pick<EntryPages, 'h' | 'problems' | 'close'> {
  media: FakeMedia
  /** A signed-in page of the call screen in a fresh browser context. `init` runs before the page's scripts. */
  open(lang: 'ar' | 'ckb' | 'en', user: PageUser, init?: string): Promise<Page>
}

export async function startCallPages(): Promise<CallPages> {
  const pages = await startEntryPages({
    name: 'call',
    entry: path.join(here, 'entry.tsx'),
    context: { viewport: { width: 900, height: 700 } },
    // Signed in with the realtime connection up: frame keys go out on it.
    signedIn: (page) => page.waitForFunction(() => JSON.parse(document.querySelector('[data-testid=session]')!.textContent!).online),
    async prepare(h, out) {
      await h.control('POST', 'calls/media', { url: 'wss://media.test.invalid' })
      // The worker is served at the root, as the export places it.
      copyFileSync(
        path.join(APP_ROOT, 'node_modules/livekit-client/dist/livekit-client.e2ee.worker.js'),
        path.join(out, 'livekit-e2ee-worker.js'),
      )
    },
  })
  const media = new FakeMedia()
  return {
    h: pages.h,
    media,
    problems: pages.problems,
    open: (lang, user, init) =>
      pages.open(lang, user, {
        async before(page) {
          // The media server's events reach the room of the identity they are for, in order.
          let chain = Promise.resolve()
          await page.exposeFunction('__fakeMedia', (op: string, args: Record<string, unknown>) =>
            media.call(op, args, (event: MediaEvent) => {
              chain = chain.then(() =>
                page
                  .evaluate(([id, ev]) => (window as any).__mediaSinks[id]?.(ev), [String(args.identity), event] as const)
                  .catch(() => {}),
              )
            }),
          )
          if (init) await page.addInitScript(init)
        },
      }),
    close: pages.close,
  }
}
