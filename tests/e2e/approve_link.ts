// The approving side of a window test's device linking: the page exported for the local test server,
// served from its own origin and opened in Chromium signed in as an account, approves a link code
// pasted into its approving screen.
//
//   cd app && node --import tsx ../tests/e2e/approve_link.ts DIST [SHOTS]
//
// It prints {"origin": ...} (the page's origin, which the test server must allow) as soon as it serves,
// then reads one line {"token", "userId", "chatId", "code"} from standard input: it opens the account's
// chat list, opens chatId (so that its messages are in the page's cache, the history a new device
// receives), goes from Settings to the approving screen, pastes the code, approves, and prints
// {"approved": true, "cachedMessages": <the page's cache of chatId>} or {"error": ...}.
import { createInterface } from 'node:readline'
import path from 'node:path'
import { launchChromium } from '../../app/test/support/chromium'
import { openedInPage } from '../../app/test/support/sealed-values'
import { serveExport } from '../../app/test/page/static-server'
import { waitFor } from '../support/wait.mjs'

const [dist, shots] = process.argv.slice(2)
if (!dist) {
  console.error('usage: approve_link.ts DIST [SHOTS]')
  process.exit(2)
}

const print = (value: unknown) => process.stdout.write(JSON.stringify(value) + '\n')

const site = await serveExport(dist)
const launching = launchChromium()
print({ origin: site.origin })

const lines = createInterface({ input: process.stdin })
const first = await new Promise<string>((resolve, reject) => {
  lines.once('line', resolve)
  lines.once('close', () => reject(new Error('no request on standard input')))
})
lines.close()
const { token, userId, chatId, code } = JSON.parse(first) as { token: string; userId: string; chatId: string; code: string }

const browser = await launching
let status = 0
try {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 900, height: 1000 } })
  const page = await context.newPage()
  const problems: string[] = []
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
  await page.addInitScript((items) => {
    if (sessionStorage.getItem('seeded')) return
    sessionStorage.setItem('seeded', '1')
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v)
  }, { 'zelk.token': token, 'zelk.user': userId, 'zelk.lang': 'ar' })
  await page.goto(`${site.origin}/`)
  await page.getByTestId(`chat-row-${chatId}`).click({ timeout: 20_000 })
  // The page keeps its cache sealed; in a browser its data key is in the page's own storage.
  const cacheKey = `zelk.cache.msgs.${userId}.${chatId}`
  const cachedMessages = await waitFor(() => openedInPage(page, userId, cacheKey), 'the cached messages', {
    timeoutMs: 20_000,
    until: (cached) => (cached ?? '[]') !== '[]',
  })

  await page.goto(`${site.origin}/settings`)
  await page.getByTestId('link-device').click({ timeout: 20_000 })
  await page.getByTestId('link-paste').fill(code)
  await page.getByTestId('link-paste-go').click()
  await page.getByTestId('link-review').waitFor({ timeout: 20_000 })
  if (shots) await page.screenshot({ path: path.join(shots, 'approve-review-ar.png') })
  await page.getByTestId('link-approve').click()
  await page.getByTestId('link-done').waitFor({ timeout: 30_000 })
  if (shots) await page.screenshot({ path: path.join(shots, 'approve-done-ar.png') })
  if (problems.length > 0) throw new Error(problems.join('; '))
  print({ approved: true, cachedMessages })
} catch (err) {
  print({ error: err instanceof Error ? err.message : String(err) })
  status = 1
} finally {
  await browser.close()
  await site.close()
}
process.exit(status)
