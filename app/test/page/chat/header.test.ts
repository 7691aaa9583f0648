// The conversation screen's frame in each language, in Chromium with the product's font stack,
// against the test server: one header height for every chat whatever the scripts of its title and
// sub line (Latin, Arabic, emoji), so the screen does not jump when switching chats; a group's call
// button that shows on the bar; day lines that name the month in the reader's language. Set
// CHAT_SHOTS to a folder to keep screenshots of the headers.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import type { Page } from 'playwright-core'
import { TestClient } from '../../../../testserver/src/test-client.ts'
import { openChat, openStage, type Stage } from './screen-harness'

let stage: Stage
before(async () => {
  stage = await openStage('screen-page.tsx', { productHead: true })
})
after(() => stage?.close())

/** The header's height: the bar holding the back button. */
const headerHeight = (page: Page) =>
  page.getByTestId('chat-back').evaluate((el) => el.parentElement!.parentElement!.getBoundingClientRect().height)

/** The share of a button's pixels that are near white (the glyph drawn on the dark bar). */
async function whiteShare(page: Page, testId: string): Promise<number> {
  const png = (await page.getByTestId(testId).screenshot()).toString('base64')
  return page.evaluate(async (b64) => {
    const img = new Image()
    img.src = `data:image/png;base64,${b64}`
    await img.decode()
    const canvas = document.createElement('canvas')
    canvas.width = img.width
    canvas.height = img.height
    const ctx = canvas.getContext('2d')!
    ctx.drawImage(img, 0, 0)
    const px = ctx.getImageData(0, 0, img.width, img.height).data
    let white = 0
    for (let i = 0; i < px.length; i += 4) if (px[i]! > 200 && px[i + 1]! > 200 && px[i + 2]! > 200) white++
    return white / (px.length / 4)
  }, png)
}

async function shot(page: Page, name: string): Promise<void> {
  const dir = process.env.CHAT_SHOTS
  if (!dir) return
  mkdirSync(dir, { recursive: true })
  await page.screenshot({ path: path.join(dir, `${name}.png`) })
}

for (const lang of ['ar', 'ckb', 'en']) {
  test(`${lang}: every chat's header has one height; the call button shows on the bar; the day line's month`, async () => {
    const a = await stage.signedIn('Ana', { lang })
    const [sara, ahmad] = [await stage.h.user('Sara'), await stage.h.user('أحمد')]
    const api = a.user.api
    const secret = (await api.group('سري', [sara.userId])).chatId
    await api.call('POST', `/mls/chats/${encodeURIComponent(secret)}/migrate`, {})
    const chats: [string, string][] = [
      ['direct, Latin name', (await api.direct(sara.userId)).id],
      ['direct, Arabic name', (await api.direct(ahmad.userId)).id],
      ['group, Arabic title', (await api.group('فريق العمل', [sara.userId, ahmad.userId])).chatId],
      ['group, Latin title and emoji', (await api.group('Project 🔒', [sara.userId])).chatId],
      ['channel', (await api.channel('Vesket News')).chatId],
      ['end-to-end chat (emoji in the sub line)', secret],
    ]
    await new TestClient(sara.token, { baseUrl: stage.h.origin, fetch: stage.h.fetch }).send(chats[0]![1], 'hi', 'day-1')
    const heights: Record<string, number> = {}
    for (const [name, id] of chats) {
      await a.page.evaluate(() => (window as any).__openChat(null))
      await openChat(a.page, id)
      heights[name] = await headerHeight(a.page)
      if (name === 'direct, Latin name') {
        // The day line names the month in the reader's language: Kurdish has its own month names.
        const locale = { ar: 'ar-IQ', ckb: 'ckb-IQ', en: 'en-GB' }[lang]!
        const today = new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'long', year: 'numeric' }).format(new Date())
        await a.page.getByTestId('day-row').first().waitFor()
        assert.equal(await a.page.getByTestId('day-row').first().textContent(), today)
        await shot(a.page, `chat-day-line-${lang}`)
      }
      if (name === 'group, Arabic title') {
        // The phone glyph is a colour emoji: it must not be drawn dark on the dark bar.
        assert.ok((await whiteShare(a.page, 'chat-call')) > 0.04, 'the call glyph is drawn light')
        await shot(a.page, `header-group-${lang}`)
      }
    }
    const first = Object.values(heights)[0]!
    assert.deepEqual(heights, Object.fromEntries(Object.keys(heights).map((k) => [k, first])))
    assert.deepEqual(a.problems, [])
    await a.page.context().close()
  })
}
