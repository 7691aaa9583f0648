// What peers can make the screen say, in the exported page in Chromium against the test server: a
// right-to-left override in a message body does not reorder the chat list's preview, control
// characters in a display name are not drawn, and a name of nothing but zero-width characters shows the
// peer's number in the list and the conversation's header. Screenshots in Arabic and English are kept
// to be looked at (SCREENSHOT_DIR).
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, test } from 'node:test'
import type { Browser } from 'playwright-core'
import { launchChromium } from '../support/chromium'
import { startHarness, type Harness } from '../../../testserver/src/testing.ts'
import { TestClient } from '../../../testserver/src/test-client.ts'
import { PRODUCT_API_URL } from '@/platform/api/config'
import { FSI, PDI } from '@/shared/texts'
import { serveExport, type StaticServer } from './static-server'

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist')
const shots = process.env.SCREENSHOT_DIR ?? mkdtempSync(path.join(tmpdir(), 'vesket-peer-text-shots-'))

let h: Harness
let site: StaticServer
let browser: Browser
let me: { userId: string; token: string }
let noName: { userId: string; token: string; phone: string }
const chats: Record<'boxes' | 'blank', string> = { boxes: '', blank: '' }

before(async () => {
  assert.ok(existsSync(path.join(dist, 'index.html')), `no export in ${dist}: run "npm run export" first`)
  let origin = ''
  site = await serveExport(dist, (script) => script.replaceAll(PRODUCT_API_URL, origin))
  h = await startHarness({ extraOrigins: [site.origin] })
  origin = h.origin
  me = await h.user('Me')
  const boxes = await h.user('Ali\u0007\u0001 Hassan\u001b')
  noName = await h.user('\u200b\u200d\u2060')
  const api = (token: string) => new TestClient(token, { baseUrl: h.origin, fetch: h.fetch })
  const one = await api(boxes.token).direct(me.userId)
  // Drawn with the override honoured, the end of this line would read "admin live end".
  await api(boxes.token).send(one.id, 'note for the admin \u202eevil\u202c end', 'b-1')
  const two = await api(noName.token).direct(me.userId)
  await api(noName.token).send(two.id, 'سلام \u202eevil', 'n-1')
  Object.assign(chats, { boxes: one.id, blank: two.id })
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  await h?.close()
  await site?.close()
  if (!process.env.SCREENSHOT_DIR) rmSync(shots, { recursive: true, force: true })
})

for (const lang of ['ar', 'en'] as const) {
  test(`peers' names and texts in the list and the header, in ${lang}`, async () => {
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1100, height: 700 } })
    const page = await context.newPage()
    await page.addInitScript(
      (items) => {
        for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v)
      },
      { 'zelk.token': me.token, 'zelk.user': me.userId, 'zelk.lang': lang },
    )
    await page.goto(`${site.origin}/`)
    const row = (key: keyof typeof chats) => page.getByTestId(`chat-row-${chats[key]}`)
    await row('blank').waitFor()
    await row('boxes').waitFor()
    const lines = async (key: keyof typeof chats) => (await row(key).innerText()).split('\n').filter((l) => l.trim() !== '')

    // The title without its control characters, the avatar its first letter.
    const boxes = await lines('boxes')
    assert.equal(boxes[0], 'A')
    assert.equal(boxes[1], `${FSI}Ali Hassan${PDI}`)
    // The override is taken out: the body reads in its own order, inside an isolate of its own.
    assert.ok(boxes.includes(`${FSI}note for the admin evil end${PDI}`), boxes.join(' | '))
    // Nothing to draw in the name: the number stands for it, in the avatar too.
    const blank = await lines('blank')
    assert.equal(blank[0], '+')
    assert.equal(blank[1], `${FSI}${noName.phone}${PDI}`)
    assert.ok(blank.includes(`${FSI}سلام evil${PDI}`), blank.join(' | '))
    await page.screenshot({ path: path.join(shots, `peer-text-list-${lang}.png`) })

    await row('blank').click()
    await page.waitForURL(`**/chat/${chats.blank}`)
    await page.getByRole('heading', { name: noName.phone }).waitFor()
    await page.screenshot({ path: path.join(shots, `peer-text-chat-${lang}.png`) })
    await context.close()
  })
}
