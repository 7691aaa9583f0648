// Debian's Chromium as the page tests drive it: headless, without a sandbox (tests run as root), and
// with the background services off, which this machine's closed network would otherwise refuse.
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from 'playwright-core'

export const CHROMIUM_PATH = '/usr/bin/chromium'

export const CHROMIUM_ARGS: readonly string[] = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
]

/** A headless browser with a fresh profile; `extraArgs` add to the standard flags. */
export function launchChromium(extraArgs: readonly string[] = []): Promise<Browser> {
  return chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: [...CHROMIUM_ARGS, ...extraArgs] })
}

/** A headless browser on the given profile folder, with context options (downloads, certificates...). */
export function launchChromiumProfile(
  profile: string,
  options: { ignoreHTTPSErrors?: boolean; acceptDownloads?: boolean } = {},
): Promise<BrowserContext> {
  return chromium.launchPersistentContext(profile, { executablePath: CHROMIUM_PATH, headless: true, ...options, args: [...CHROMIUM_ARGS] })
}

export interface FreshPage {
  context: BrowserContext
  page: Page
}

/**
 * Fresh contexts of one browser, each with one blank page, handed out one at a time. While a test uses
 * one, the next with the same options is already being opened: starting a context's renderer takes
 * Chromium a while, mostly waiting, and that wait then overlaps the test's own work instead of adding
 * to it. A context handed out has never been used, so each caller still starts from a clean profile.
 */
export class FreshPages {
  private readonly ready = new Map<string, Promise<FreshPage>>()

  constructor(private readonly browser: Browser) {}

  /**
   * A new context with `options` and its blank page; the caller closes the context. `again: false`
   * says no further context with these options will be wanted, so none is opened ahead.
   */
  take(options: BrowserContextOptions = {}, { again = true } = {}): Promise<FreshPage> {
    const key = JSON.stringify(options)
    const taken = this.ready.get(key) ?? this.open(options)
    this.ready.delete(key)
    if (!again) return taken
    const next = this.open(options)
    // A failure of the one opened ahead shows when it is taken; until then it is kept quietly.
    next.catch(() => {})
    this.ready.set(key, next)
    return taken
  }

  private async open(options: BrowserContextOptions): Promise<FreshPage> {
    const context = await this.browser.newContext(options)
    return { context, page: await context.newPage() }
  }
}
