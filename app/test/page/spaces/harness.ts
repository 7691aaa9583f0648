// The spaces screens' test page next to the test server: bundled with the page's own head (fonts,
// reset), served from its own origin, and opened in Debian's Chromium as one or more users.
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Page } from 'playwright-core'
import { startEntryPages, type EntryPages } from '../../support/entry-pages'

const here = path.dirname(fileURLToPath(import.meta.url))

export type User = { userId: string; token: string; phone: string }

export interface SpacesPages extends Pick<EntryPages, 'h' | 'api' | 'problems' | 'close'> {
  /** A page of the spaces screens in a fresh browser context, in the given language, signed in as `user`. */
  open(lang: 'ar' | 'ckb' | 'en', user: User): Promise<Page>
}

export function startSpacesPages(): Promise<SpacesPages> {
  return startEntryPages({
    name: 'spaces',
    entry: path.join(here, 'entry.tsx'),
    context: { viewport: { width: 760, height: 1000 } },
  })
}

export const show = (page: Page, name: string, props: Record<string, string> = {}) =>
  page.evaluate(([n, pr]) => (window as any).__show(n, pr), [name, props] as const)

export const routed = (page: Page) => page.evaluate(() => [...(window as any).__router] as string[])

/** Keeps a screenshot when SPACES_SHOTS names a folder. */
export async function shot(page: Page, name: string): Promise<void> {
  const dir = process.env.SPACES_SHOTS
  if (!dir) return
  mkdirSync(dir, { recursive: true })
  // The screens scroll inside themselves: a tall window shows the whole screen at once.
  const size = page.viewportSize()!
  await page.setViewportSize({ width: size.width, height: 2400 })
  await page.screenshot({ path: path.join(dir, `${name}.png`) })
  await page.setViewportSize(size)
}
