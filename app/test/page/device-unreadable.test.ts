// The exported page in Chromium on the desktop's native side (a vesket-core-host behind a stand-in
// desktop marker) against the test server: when the device's database is damaged between two starts,
// it is moved aside, never deleted; the chat list and the settings say what happened and what the user
// can do, the plain chats go on, and only the user's choice starts a new device.
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, test } from 'node:test'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { launchChromium } from '../support/chromium'
import { CoreHost, devicesFolder, freshHome } from '../support/core-host'
import { forwardShell } from '../support/entry-pages'
import { startHarness, type Harness } from '../../../testserver/src/testing.ts'
import { TestClient } from '../../../testserver/src/test-client.ts'
import { PRODUCT_API_URL } from '@/platform/api/config'
import { boundT } from '@/shared/texts/lookup'
import type { Lang } from '@/shared/texts'
import { waitFor } from '../../../tests/support/wait.mjs'
import { serveExport, type StaticServer } from './static-server'

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist')
const shots = process.env.SCREENSHOT_DIR ?? mkdtempSync(path.join(tmpdir(), 'vesket-unreadable-shots-'))

let h: Harness
let site: StaticServer
let browser: Browser
let host: CoreHost
const home = freshHome()
let me: { userId: string; token: string }
let plainChat = ''

before(async () => {
  assert.ok(existsSync(path.join(dist, 'index.html')), `no export in ${dist}: run "npm run export" first`)
  let origin = ''
  site = await serveExport(dist, (script) => script.replaceAll(PRODUCT_API_URL, origin))
  h = await startHarness({ extraOrigins: [site.origin] })
  origin = h.origin
  me = await h.user('Me')
  const rana = await h.user('Rana')
  const ranaApi = new TestClient(rana.token, { baseUrl: h.origin, fetch: h.fetch })
  const direct = await ranaApi.direct(me.userId)
  await ranaApi.send(direct.id, 'a plain hello', 'r-1')
  plainChat = direct.id
  host = new CoreHost({
    PATH: process.env.PATH,
    HOME: home.home,
    XDG_DATA_HOME: home.dataHome,
    WEBSHELL_CREDENTIAL_STORE: 'memory',
  })
  // The session as the desktop keeps it: the token in the keychain.
  assert.deepEqual(await host.call('keychain_set', { key: 'zelk.token', value: me.token }), { ok: null })
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  await host?.close()
  await h?.close()
  await site?.close()
  home.remove()
  if (!process.env.SCREENSHOT_DIR) rmSync(shots, { recursive: true, force: true })
})

interface Opened {
  context: BrowserContext
  page: Page
  problems: string[]
}

async function open(lang: Lang): Promise<Opened> {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1100, height: 800 } })
  const page = await context.newPage()
  const problems: string[] = []
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
  await forwardShell(page, (cmd, args) => host.call(cmd, args))
  await page.addInitScript(
    ([user, language]) => {
      if (sessionStorage.getItem('seeded')) return
      sessionStorage.setItem('seeded', '1')
      localStorage.setItem('zelk.user', user!)
      localStorage.setItem('zelk.lang', language!)
    },
    [me.userId, lang],
  )
  await page.goto(`${site.origin}/`)
  return { context, page, problems }
}

const keychain = async (key: string) => ((await host.call('keychain_get', { key })) as { ok: string | null }).ok
const devices = () => readdirSync(devicesFolder(home.dataHome)).sort()

test('a damaged device database is kept, the user is told on the list and in settings, and only the choice starts a new device', async () => {
  // First start: the device comes up and its database is written.
  const first = await open('en')
  const oldId = await waitFor(() => keychain('zelk.mls.device'), 'the MLS device is up')
  assert.ok(oldId)
  const name = `mls-${oldId}`
  await first.page.getByTestId(`chat-row-${plainChat}`).waitFor()
  await first.context.close()
  assert.deepEqual(await host.call('core_close_device', { name }), { ok: null })

  // Between the two starts one byte of the database's second page changes.
  const file = path.join(devicesFolder(home.dataHome), `${name}.db`)
  const bytes = readFileSync(file)
  assert.ok(bytes.length > 3 * 4096)
  bytes[4096 + 700] ^= 0x40
  writeFileSync(file, bytes)

  for (const lang of ['ar', 'en'] as const) {
    const t = boundT(lang)
    const { context, page, problems } = await open(lang)
    const notice = page.getByTestId('mls-unreadable')
    await notice.waitFor()
    const text = await notice.innerText()
    for (const key of ['mlsUnreadableTitle', 'mlsStoreDamaged', 'mlsUnreadableKept', 'mlsUnreadableWhat', 'mlsNewDevice'] as const) {
      assert.ok(text.includes(t(key)), `${lang}: the notice says ${key}`)
    }
    // The plain chats go on beside it.
    await page.getByTestId(`chat-row-${plainChat}`).waitFor()
    const box = await notice.boundingBox()
    assert.ok(box && box.width > 200 && box.height < 400, `${lang}: notice box ${JSON.stringify(box)}`)
    await page.screenshot({ path: path.join(shots, `unreadable-chats-${lang}.png`) })
    // The settings, in the pane beside the list, tell the same.
    await page.getByTestId('open-settings').click()
    await page.waitForURL('**/settings')
    await page.getByTestId('mls-unreadable').nth(1).waitFor()
    await page.getByText(t('language'), { exact: true }).first().waitFor()
    await page.screenshot({ path: path.join(shots, `unreadable-settings-${lang}.png`) })
    assert.deepEqual(problems, [])
    await context.close()
  }
  // Nothing was deleted and no new device was made meanwhile: the damaged file is kept whole under a
  // name that says so, and the page still names the old device.
  const kept = devices().filter((f) => f.startsWith(`${name}.damaged-`) && f.endsWith('.db'))
  assert.equal(kept.length, 1, devices().join(' '))
  assert.deepEqual(readFileSync(path.join(devicesFolder(home.dataHome), kept[0]!)), bytes)
  assert.equal(await keychain('zelk.mls.device'), oldId)
  assert.equal(existsSync(file), false)

  // The user's choice: a new device on this desktop.
  const { context, page, problems } = await open('en')
  await page.getByTestId('mls-new-device').click()
  const newId = await waitFor(async () => {
    const id = await keychain('zelk.mls.device')
    return id !== oldId ? id : null
  }, 'a new MLS device')
  await page.getByTestId('mls-unreadable').waitFor({ state: 'detached' })
  assert.ok(statSync(path.join(devicesFolder(home.dataHome), `mls-${newId}.db`)).size > 0)
  assert.ok(devices().includes(kept[0]!), 'the damaged file stays')
  assert.deepEqual(problems, [])
  await context.close()
})
