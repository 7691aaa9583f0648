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
