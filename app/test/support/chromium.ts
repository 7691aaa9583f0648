// Debian's Chromium as the page tests drive it: headless, without a sandbox (tests run as root), and
// with the background services off, which this machine's closed network would otherwise refuse.
import { chromium, type Browser, type BrowserContext } from 'playwright-core'

export const CHROMIUM_PATH = '/usr/bin/chromium'

export const CHROMIUM_ARGS: readonly string[] = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
]

/**
 * How long one page action (a click, a file chooser, a locator's wait) may take. Playwright's own 30 s
 * is too short on a heavily loaded two-core machine; only a failing test waits this long.
 */
export const ACTION_TIMEOUT_MS = 120_000

/** A headless browser with a fresh profile; `extraArgs` add to the standard flags. */
export async function launchChromium(extraArgs: readonly string[] = []): Promise<Browser> {
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: [...CHROMIUM_ARGS, ...extraArgs] })
  const newContext = browser.newContext.bind(browser)
  browser.newContext = async (...args) => {
    const context = await newContext(...args)
    context.setDefaultTimeout(ACTION_TIMEOUT_MS)
    return context
  }
  return browser
}

/** A headless browser on the given profile folder, with context options (downloads, certificates...). */
export async function launchChromiumProfile(
  profile: string,
  options: { ignoreHTTPSErrors?: boolean; acceptDownloads?: boolean } = {},
): Promise<BrowserContext> {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    ...options,
    args: [...CHROMIUM_ARGS],
  })
  context.setDefaultTimeout(ACTION_TIMEOUT_MS)
  return context
}
