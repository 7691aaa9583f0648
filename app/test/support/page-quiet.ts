// Test code only: the later marker for checks that a page did not do something on its own. Such a
// check runs the page's timers of the stretch in question at once on its controllable clock, then
// waits until none of the page's requests (nor of the commands it sent the test's stand-in shell) is
// still under way, a page task later too: whatever the page was going to do by then, it has done.
import type { Page, Request } from 'playwright-core'
import { waitFor } from '../../../tests/support/wait.mjs'

export interface PageWork {
  /** Wraps a stand-in shell's command handler so that its calls count as the page's work. */
  counted<A extends unknown[], T>(handler: (...args: A) => Promise<T>): (...args: A) => Promise<T>
  /** Resolves once the page has nothing under way, and still nothing after one more page task. */
  quiet(): Promise<void>
}

/** Follows a page's work from now on: call it before the page loads. */
export function followWork(page: Page): PageWork {
  const requests = new Set<Request>()
  let commands = 0
  page.on('request', (r) => requests.add(r))
  page.on('requestfinished', (r) => requests.delete(r))
  page.on('requestfailed', (r) => requests.delete(r))
  const idle = () => requests.size === 0 && commands === 0
  return {
    counted:
      (handler) =>
      async (...args) => {
        commands++
        try {
          return await handler(...args)
        } finally {
          commands--
        }
      },
    quiet: () =>
      waitFor(
        async () => idle() && (await page.evaluate(() => new Promise<boolean>((r) => setTimeout(() => r(true), 0)))) && idle(),
        'the page to have nothing under way',
      ).then(() => {}),
  }
}
