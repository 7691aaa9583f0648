// The screens for bots, business tools, the directory, verified channels, channel verification, the
// admin console and the transparency figures, reached the way a user reaches them: the exported page
// in Chromium against the test server, signed in, starting at the chat list and pressing the buttons
// that lead to each screen (and back), in Arabic and in English. Each step waits for the path the
// router shows and the marker the screen draws; the page raises no script error on the way. Set
// SCREENSHOT_DIR to keep a picture of each screen.
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, test } from 'node:test'
import type { Browser, Page } from 'playwright-core'
import { PRODUCT_API_URL } from '@/platform/api/config'
import { boundT } from '@/shared/texts/lookup'
import { startHarness, type Harness } from '../../../testserver/src/testing.ts'
import { launchChromium } from '../support/chromium'
import { serveExport, type StaticServer } from './static-server'

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist')
const shots = process.env.SCREENSHOT_DIR ?? mkdtempSync(path.join(tmpdir(), 'vesket-routes-shots-'))

let h: Harness
let site: StaticServer
let browser: Browser

before(async () => {
  assert.ok(existsSync(path.join(dist, 'index.html')), `no export in ${dist}: run "npm run export" first`)
  let origin = ''
  site = await serveExport(dist, (script) => script.replaceAll(PRODUCT_API_URL, origin))
  h = await startHarness({ extraOrigins: [site.origin] })
  origin = h.origin
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  await h?.close()
  await site?.close()
  if (!process.env.SCREENSHOT_DIR) rmSync(shots, { recursive: true, force: true })
})

/** An administrator who owns a shop and a channel with a handle (so the channel's menu offers to request verification). */
async function world(name: string) {
  const me = await h.control('POST', 'users', { name })
  await h.control('POST', 'account', { userId: me.userId, platformRole: 'admin' })
  const shop = await h.control('POST', 'shops', { name: `${name} Shop`, ownerId: me.userId, catalogue: [{ name: 'Tea', priceIqd: 1500 }] })
  const res = await h.fetch(`${h.origin}/chats/channel`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${me.token}` },
    body: JSON.stringify({ title: `${name} News`, handle: `${name.toLowerCase()}_news` }),
  })
  assert.ok(res.ok, `channel: ${res.status}`)
  const channel = (await res.json()) as { id: string }
  return { me, orgId: shop.orgId as string, channelId: channel.id }
}

async function open(lang: 'ar' | 'en', me: { userId: string; token: string }): Promise<{ page: Page; problems: string[] }> {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1200, height: 800 } })
  const page = await context.newPage()
  const problems: string[] = []
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
  await page.addInitScript(
    ([user, token, language]) => {
      localStorage.setItem('zelk.user', user!)
      localStorage.setItem('zelk.token', token!)
      localStorage.setItem('zelk.lang', language!)
    },
    [me.userId, me.token, lang],
  )
  await page.goto(`${site.origin}/`)
  return { page, problems }
}

for (const lang of ['ar', 'en'] as const) {
  test(`the new screens through the routes and buttons a user follows, in ${lang}`, async () => {
    const t = boundT(lang)
    const { me, orgId, channelId } = await world(lang === 'ar' ? 'Amal' : 'Emma')
    const { page, problems } = await open(lang, me)
    const pathIs = (want: string) => page.waitForURL((url) => decodeURIComponent(url.pathname) === want)
    const button = (text: string) => page.getByRole('button', { name: text, exact: true })
    /** Presses `press`, then waits for `path` and the screen's `marker`; keeps a picture. */
    const step = async (press: () => Promise<void>, want: string, marker: string, name: string) => {
      await press()
      await pathIs(want)
      await page.getByTestId(marker).first().waitFor()
      await page.screenshot({ path: path.join(shots, `route-${name}-${lang}.png`) })
    }
    const back = () => page.getByTestId('back').last().click()

    await page.getByTestId(`chat-row-${channelId}`).waitFor()
    assert.equal(await page.evaluate(() => document.documentElement.dir), lang === 'ar' ? 'rtl' : 'ltr')

    // Settings → Bots, Transparency and (for an administrator) Admin, each and back.
    await step(() => page.getByTestId('open-settings').click(), '/settings', 'admin', 'settings')
    await step(() => button(`🤖 ${t('bots')}`).click(), '/bots', 'bots-screen', 'bots')
    await step(back, '/settings', 'admin', 'settings-again')
    await step(() => button(t('transparency')).click(), '/transparency', 'screen-transparency', 'transparency')
    await page.locator('[data-testid^="figure-"]').first().waitFor()
    await step(back, '/settings', 'admin', 'settings-again')
    await step(() => page.getByTestId('admin').click(), '/admin', 'screen-admin', 'admin')
    await page.getByTestId('stat-users').waitFor()
    await step(back, '/settings', 'admin', 'settings-again')

    // Spaces → Directory, Verified channels, and the user's shop → Business tools.
    await step(() => page.getByRole('tab', { name: `🏫 ${t('spaces')}` }).click(), '/spaces', 'to-directory', 'spaces')
    await step(() => page.getByTestId('to-directory').click(), '/directory', 'directory-list', 'directory')
    await step(back, '/spaces', 'to-channels', 'spaces-again')
    await step(() => page.getByTestId('to-channels').click(), '/channels', 'channel-list', 'channels')
    await step(back, '/spaces', `space-${orgId}`, 'spaces-again')
    await step(() => page.getByTestId(`space-${orgId}`).click(), `/org/${orgId}`, 'shop-tools', 'org')
    await step(() => page.getByTestId('shop-tools').click(), `/business/${orgId}`, 'business-tools', 'business')
    await page.getByTestId('settings-form').waitFor()
    await step(back, `/org/${orgId}`, 'shop-tools', 'org-again')

    // The channel from the list → its menu → Request verification.
    await step(() => page.getByTestId(`chat-row-${channelId}`).click(), `/chat/${channelId}`, 'chat-menu', 'channel')
    await page.getByTestId('chat-menu').click()
    await step(() => page.getByTestId('menu-requestVerify').click(), `/verify/${channelId}`, 'channel-verify', 'verify')
    await page.getByTestId('verify-form').waitFor()
    await step(back, `/chat/${channelId}`, 'chat-menu', 'channel-again')

    assert.deepEqual(problems, [])
    await page.context().close()
  })
}
