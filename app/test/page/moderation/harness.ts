// The moderation screens' test page next to the test server: bundled with the page's own head,
// served from its own origin and opened in Debian's Chromium, one signed-in user per page.
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Page } from 'playwright-core'
import { startEntryPages, type EntryPages } from '../../support/entry-pages'

const here = path.dirname(fileURLToPath(import.meta.url))

export type User = { userId: string; token: string; phone: string }

export interface ModerationPages extends Pick<EntryPages, 'h' | 'origin' | 'problems' | 'close'> {
  /** A page in a fresh browser context, in the given language, signed in as `user`. */
  open(lang: 'ar' | 'en', user: User): Promise<Page>
}

export function startModerationPages(): Promise<ModerationPages> {
  return startEntryPages({
    name: 'moderation',
    entry: path.join(here, 'entry.tsx'),
    context: { acceptDownloads: true, viewport: { width: 900, height: 1000 } },
  })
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
