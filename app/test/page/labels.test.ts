// Which chats the exported page calls end-to-end encrypted, in Chromium against the test server with
// the page's own chat engine running (a stand-in desktop marker forwards its commands to a
// vesket-core-host): the demo account's encrypted group says so in its header and its list preview,
// while a space's channel and a space's group never do, not even after new posts came
// into them. In Arabic and in English, through the page's routes.
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, test } from 'node:test'
import type { Browser, Page } from 'playwright-core'
import { TestClient } from '../../../testserver/src/test-client.ts'
import { PRODUCT_API_URL } from '@/platform/api/config'
import { boundT } from '@/shared/texts/lookup'
import { seedDemo, type DemoAccount } from '../../../testserver/src/seed.ts'
import { startHarness, type Harness } from '../../../testserver/src/testing.ts'
import { launchChromium } from '../support/chromium'
import { coreHostWithKeyring } from '../support/core-host'
import { forwardShell } from '../support/entry-pages'
import { serveExport, type StaticServer } from './static-server'

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist')
const shots = process.env.SCREENSHOT_DIR ?? mkdtempSync(path.join(tmpdir(), 'vesket-labels-shots-'))
const core = coreHostWithKeyring()

let h: Harness
let site: StaticServer
let browser: Browser
let demo: DemoAccount
let session: { userId: string; token: string }
const ids = { channel: '', group: '', secure: '' }

before(async () => {
  assert.ok(existsSync(path.join(dist, 'index.html')), `no export in ${dist}: run "npm run export" first`)
  let origin = ''
  site = await serveExport(dist, (script) => script.replaceAll(PRODUCT_API_URL, origin))
  h = await startHarness({ extraOrigins: [site.origin] })
  origin = h.origin
  demo = seedDemo(h.server.store)
  session = await h.control('POST', 'users', { phone: demo.phone })
  const inSpace = (kind: string) => demo.chats.find((c) => c.kind === kind && h.server.store.chats.get(c.id)?.orgId)!.id
  Object.assign(ids, { channel: inSpace('channel'), group: inSpace('group'), secure: demo.encryptedChatId })
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  await h?.close()
  await site?.close()
  if (!process.env.SCREENSHOT_DIR) rmSync(shots, { recursive: true, force: true })
})

/** The demo account's page in a language, its engine running on the core host. */
async function open(lang: 'ar' | 'en'): Promise<{ page: Page; problems: string[] }> {
  const host = core.host()
  assert.deepEqual(await host.call('keychain_set', { key: 'zelk.token', value: session.token }), { ok: null })
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1200, height: 800 } })
  const page = await context.newPage()
  const problems: string[] = []
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
  await forwardShell(page, (cmd, args) => host.call(cmd, args))
  await page.addInitScript(
    ([user, language]) => {
      localStorage.setItem('zelk.user', user!)
      localStorage.setItem('zelk.lang', language!)
    },
    [session.userId, lang],
  )
  await page.goto(`${site.origin}/`)
  return { page, problems }
}

for (const lang of ['ar', 'en'] as const) {
  test(`only the encrypted group is labelled encrypted, in ${lang}`, async () => {
    const t = boundT(lang)
    const { page, problems } = await open(lang)
    const row = (id: string) => page.getByTestId(`chat-row-${id}`)
    await row(ids.secure).waitFor()
    // New posts in both space chats reach the page as frames while its engine runs.
    const api = new TestClient((await h.control('POST', 'users', { phone: demo.phone })).token, { baseUrl: h.origin, fetch: h.fetch })
    for (const id of [ids.channel, ids.group]) await api.send(id, `post ${lang} ${id.slice(0, 4)}`, `label-${lang}-${id}`)
    for (const id of [ids.channel, ids.group]) {
      await row(id)
        .getByText(`post ${lang} ${id.slice(0, 4)}`)
        .waitFor()
    }
    // A reload reads the list as the server now has it.
    await page.reload()
    await row(ids.secure).waitFor()

    assert.match(await row(ids.secure).innerText(), new RegExp(t('e2eMessage')))
    await row(ids.secure).click()
    await page.getByText(t('secretNote'), { exact: true }).waitFor()
    await page.screenshot({ path: path.join(shots, `labels-secure-${lang}.png`) })

    for (const id of [ids.channel, ids.group]) {
      const text = await row(id).innerText()
      assert.ok(!text.includes('🔒') && !text.includes(t('e2eMessage')), `${id}: ${text}`)
      await row(id).click()
      await page.waitForURL(`**/chat/${id}`)
      await page
        .getByText(`post ${lang} ${id.slice(0, 4)}`)
        .last()
        .waitFor()
      assert.equal(await page.getByText(t('secretNote'), { exact: true }).count(), 0, `${id} says it is encrypted`)
    }
    await page.screenshot({ path: path.join(shots, `labels-space-group-${lang}.png`) })
    assert.deepEqual(problems, [])
    await page.context().close()
  })
}
