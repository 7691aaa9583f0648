// The chat list's preview of an MLS chat in Chromium against the test server: the newest readable
// entry shows, and a sticker shows the emoji its catalogue gives it (the catalogue is fetched only
// once a sticker is to be shown).
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import type { Page } from 'playwright-core'
import { openStage, type Stage } from './screen-harness'

let stage: Stage
let page: Page
let problems: string[]
const shots = process.env.CHAT_SHOTS ?? ''

before(async () => {
  stage = await openStage('list-page.tsx')
  ;({ page, problems } = await stage.signedIn('Lina', { lang: 'en' }))
  await page.waitForFunction('window.__app.mlsState === "on"')
})
after(async () => {
  assert.deepEqual(problems ?? [], [], 'no page errors')
  await stage?.close()
})

const entry = (seq: number, rest: object) => ({ seq, sentAt: Date.now() - (10 - seq) * 60_000, senderId: 'peer', mine: false, ...rest })

test("an MLS chat's newest entry being a sticker previews as the catalogue's emoji and the sticker text", async () => {
  const row = page.getByTestId('chat-row-mls-chat')
  await row.waitFor()
  const catalogueAsked = async () => (await stage.h.log()).some((e) => e.method === 'GET' && e.path === '/stickers')
  await page.evaluate(`window.__history = ${JSON.stringify([entry(1, { kind: 'text', text: 'see you' })])}; window.__changed('mls-chat')`)
  await row.getByText('see you').waitFor()
  assert.equal(await catalogueAsked(), false, 'no sticker to show, no catalogue fetched')

  await page.evaluate(
    `window.__history = ${JSON.stringify([entry(1, { kind: 'text', text: 'see you' }), entry(2, { kind: 'sticker', sticker: { pack: 'basics', sticker: 'wave' } })])}; window.__changed('mls-chat')`,
  )
  await row.getByText('👋 Sticker').waitFor()
  assert.equal(await catalogueAsked(), true)
  if (shots) {
    mkdirSync(shots, { recursive: true })
    for (const lang of ['en', 'ar']) {
      await page.evaluate((l) => (window as any).__app.setLang(l), lang)
      await page.waitForFunction((l) => document.documentElement.lang === l, lang)
      await page.screenshot({ path: path.join(shots, `list-sticker-${lang}.png`) })
    }
  }
})
