// The conversation screen in Chromium against the test server: a file on its way can be stopped from
// its row, a group's invite links open from the chat menu, a legacy secret chat shows locks and takes
// nothing, a peer's badge names its organisation, and photos are re-encoded before they leave.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import type { Page } from 'playwright-core'
import { boundT } from '@/shared/texts'
import { waitFor } from '../../../../tests/support/wait.mjs'
import { openChat, openStage, type Stage, type User } from './screen-harness'

let stage: Stage
let a: { page: Page; user: User; problems: string[] }
let b: { page: Page; user: User; problems: string[] }
let chatId: string
const shots = process.env.CHAT_SHOTS ?? ''

before(async () => {
  stage = await openStage()
  a = await stage.signedIn('Ana', { lang: 'ar' })
  b = await stage.signedIn('Bery', { lang: 'en' })
  chatId = (await a.user.api.direct(b.user.userId)).id
})
after(async () => {
  assert.deepEqual([...(a?.problems ?? []), ...(b?.problems ?? [])], [], 'no page errors')
  await stage?.close()
})

/** Screenshots the page in Arabic and in English (when CHAT_SHOTS names a folder), then in Arabic again. */
async function shot(page: Page, name: string) {
  if (!shots) return
  mkdirSync(shots, { recursive: true })
  for (const lang of ['en', 'ar']) {
    await page.evaluate((l) => (window as any).__app.setLang(l), lang)
    await page.waitForFunction((l) => document.documentElement.lang === l, lang)
    await page.screenshot({ path: path.join(shots, `${name}-${lang}.png`) })
  }
}

async function attach(page: Page, what: 'photo' | 'document', file: { name: string; mimeType: string; buffer: Buffer }) {
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser'),
    page
      .getByTestId('attach')
      .click()
      .then(() => page.getByTestId(`attach-${what}`).click()),
  ])
  await chooser.setFiles(file)
}

const messagePosts = async (id: string) => (await stage.h.log()).filter((e) => e.method === 'POST' && e.path === `/chats/${id}/messages`)

test('pressing a waiting file opens the uploading sheet; cancelling stops the upload and drops the row', async () => {
  await openChat(a.page, chatId)
  await openChat(b.page, chatId)
  // The parts never get an answer: the file stays on its way until it is stopped.
  await stage.h.control('POST', 'net/rules', { method: 'PUT', path: '/upload-parts/*', action: 'hang' })
  await stage.h.clearLog()
  await attach(a.page, 'document', { name: 'wrong.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(6 * 1024 * 1024, 7) })
  const row = a.page.locator('[data-testid^="row-local-"]')
  await row.waitFor()
  await waitFor(async () => (await stage.h.log()).some((e) => e.method === 'PUT'), 'a part on its way')

  await row.click()
  const sheet = a.page.getByTestId('uploading-sheet')
  await sheet.waitFor()
  assert.match(await sheet.innerText(), /wrong\.bin/)
  assert.match(await sheet.innerText(), /%/)
  await shot(a.page, 'uploading')
  await a.page.getByTestId('uploading-cancel').click()
  await row.waitFor({ state: 'detached' })
  assert.equal(await sheet.count(), 0)
  // The row goes at once; the server hears of the cancel when the abort request arrives.
  await waitFor(() => stage.h.server.store.uploads.size === 0, 'the server upload aborted')
  await stage.h.control('DELETE', 'net/rules')

  // A later text goes out alone: the stopped file never became a message.
  await a.page.getByTestId('composer-input').fill('بعد الإلغاء')
  await a.page.getByTestId('composer-input').press('Enter')
  await b.page.getByText('بعد الإلغاء').waitFor()
  const posts = await messagePosts(chatId)
  assert.equal(posts.length, 1)
  assert.doesNotMatch(posts[0]!.body ?? '', /fileId/)
})

test("the chat menu's invite entry shows and hides the invite panel for those who may invite", async () => {
  const group = await a.user.api.group('Readers', [b.user.userId])
  await openChat(a.page, group.chatId)
  await a.page.getByTestId('chat-menu').click()
  await a.page.getByTestId('menu-inviteLink').click()
  const panel = a.page.getByTestId('invite-panel')
  await panel.waitFor()
  await panel.getByRole('button', { name: 'إنشاء رابط دعوة' }).click()
  const link = await a.page.getByTestId('invite-link').innerText()
  assert.match(link, /\/j\/[A-Za-z0-9_-]{22}$/)
  await shot(a.page, 'invite-panel')
  await a.page.getByTestId('chat-menu').click()
  await a.page.getByTestId('menu-inviteLink').click()
  await panel.waitFor({ state: 'detached' })
  assert.deepEqual(await stage.h.server.store.chats.get(group.chatId)?.members.size, 2)

  // A plain member has no invite entry.
  await openChat(b.page, group.chatId)
  await b.page.getByTestId('chat-menu').click()
  await b.page.getByTestId('menu-reportChat').waitFor()
  assert.equal(await b.page.getByTestId('menu-inviteLink').count(), 0)
  await b.page.getByTestId('sheet-cancel').click()
  await openChat(a.page, chatId)
  await openChat(b.page, chatId)
})

test('a legacy secret chat shows a lock for each encrypted message and refuses to send, offering no files or voice', async () => {
  const cara = await stage.h.user('Cara')
  const cases = [
    { who: a, lang: 'ar', refused: 'المحادثات السرية متاحة في تطبيق الهاتف فقط.' },
    { who: b, lang: 'en', refused: 'Secret chats work only in the phone app.' },
  ]
  for (const { who, refused } of cases) {
    const secret = await who.user.api.direct(cara.userId)
    await stage.h.control('POST', 'legacy-secret', {
      chatId: secret.id,
      senderId: cara.userId,
      bodies: ['U2VjcmV0Q2lwaGVyVGV4dA==', 'QW5vdGhlck9uZQ=='],
    })
    await openChat(who.page, secret.id)
    await who.page.getByTestId('body').nth(1).waitFor()
    assert.deepEqual(await who.page.getByTestId('body').allTextContents(), ['🔒 …', '🔒 …'])
    assert.equal(await who.page.getByTestId('attach').count(), 0, 'no attach button')
    assert.equal(await who.page.getByTestId('voice').count(), 0, 'no voice button')
    await stage.h.clearLog()
    await who.page.getByTestId('composer-input').fill('hello')
    await who.page.getByTestId('composer-input').press('Enter')
    await who.page.getByTestId('toast').getByText(refused).waitFor()
    assert.equal(await who.page.getByTestId('composer-input').inputValue(), 'hello', 'the text stays')
    assert.equal((await messagePosts(secret.id)).length, 0, 'nothing was sent')
    if (who === a) await shot(a.page, 'legacy-secret')
    await openChat(who.page, chatId)
  }
})

test("a direct chat's subtitle names the peer's badge: its title and organisation", async () => {
  await stage.h.control('POST', 'badge', { userId: b.user.userId, badge: { title: 'مدرّس', org: { name: 'مدرسة الشمس' } } })
  await stage.h.control('POST', 'badge', { userId: a.user.userId, badge: { org: { name: 'Sun Clinic' } } })
  await openChat(a.page, chatId)
  await openChat(b.page, chatId)
  await a.page.getByText('✔ مدرّس — مدرسة الشمس', { exact: true }).waitFor()
  await b.page.getByText('✔ Sun Clinic', { exact: true }).waitFor()
  await shot(a.page, 'badge')
  await stage.h.control('POST', 'badge', { userId: b.user.userId, badge: null })
  await stage.h.control('POST', 'badge', { userId: a.user.userId, badge: null })
})

test('photos leave re-encoded as JPEG, smaller in low-data mode', async () => {
  // A picture of noise: its PNG is large, and JPEG at a lower quality is clearly smaller.
  const png = Buffer.from(
    await a.page.evaluate(() => {
      const c = document.createElement('canvas')
      c.width = 480
      c.height = 360
      const ctx = c.getContext('2d')!
      const img = ctx.createImageData(c.width, c.height)
      let x = 12345
      for (let i = 0; i < img.data.length; i++) {
        x = (x * 1103515245 + 12345) & 0x7fffffff
        img.data[i] = i % 4 === 3 ? 255 : (x >> 16) & 255
      }
      ctx.putImageData(img, 0, 0)
      return c.toDataURL('image/png').split(',')[1]!
    }),
    'base64',
  )
  const uploads = async () => (await stage.h.log()).filter((e) => e.method === 'POST' && e.path === '/files')
  const sizes: number[] = []
  for (const lowData of [false, true]) {
    await a.page.evaluate((on) => (window as any).__app.setLowData(on), lowData)
    await stage.h.clearLog()
    const before = (await b.user.api.messages(chatId)).length
    await attach(a.page, 'photo', { name: 'noise.png', mimeType: 'image/png', buffer: png })
    await waitFor(async () => (await b.user.api.messages(chatId)).length > before, 'the photo')
    const [post] = await uploads()
    const file = post!.parts!.find((p) => p.name === 'file')!
    assert.equal(file.contentType, 'image/jpeg')
    assert.equal(file.filename, 'noise.jpg')
    assert.ok(file.size < png.length, `${file.size} < ${png.length}`)
    const fields = Object.fromEntries(post!.parts!.filter((p) => p.text !== undefined).map((p) => [p.name, p.text]))
    assert.equal(fields.width, '480')
    assert.equal(fields.height, '360')
    sizes.push(file.size)
  }
  await a.page.evaluate(() => (window as any).__app.setLowData(false))
  assert.ok(sizes[1]! < sizes[0]!, `low data ${sizes[1]} < normal ${sizes[0]}`)
})

test('when recording cannot start after the microphone was granted, the microphone is let go and the failure shows', async () => {
  await openChat(a.page, chatId)
  // The browser grants the (fake) microphone, but neither its recorder nor its audio graph can start.
  await a.page.evaluate(`(() => {
    const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices)
    window.__streams = []
    window.__getUserMedia = navigator.mediaDevices.getUserMedia
    navigator.mediaDevices.getUserMedia = async (c) => { const s = await real(c); window.__streams.push(s); return s }
    window.__Recorder = window.MediaRecorder
    window.MediaRecorder = class { static isTypeSupported() { return true } constructor() { throw new DOMException('no encoder', 'NotSupportedError') } }
    window.__AudioContext = window.AudioContext
    window.AudioContext = class { constructor() { throw new DOMException('no audio', 'NotSupportedError') } }
  })()`)
  await a.page.getByTestId('voice').click()
  await a.page.getByTestId('toast').getByText(boundT('ar')('somethingWrong')).waitFor()
  assert.deepEqual(await a.page.evaluate(`window.__streams.map((s) => s.getTracks().map((tr) => tr.readyState))`), [['ended']])
  assert.equal(await a.page.getByTestId('recording-bar').count(), 0)
  await a.page.evaluate(
    `navigator.mediaDevices.getUserMedia = window.__getUserMedia; window.MediaRecorder = window.__Recorder; window.AudioContext = window.__AudioContext`,
  )
})

test('call logs show in the conversation: outgoing and incoming with the duration, a missed call marked for the one called', async () => {
  await openChat(a.page, chatId)
  await openChat(b.page, chatId)
  await stage.h.control('POST', 'call-log', {
    chatId,
    senderId: a.user.userId,
    meta: { media: 'audio', outcome: 'completed', durationSec: 75 },
  })
  await stage.h.control('POST', 'call-log', {
    chatId,
    senderId: a.user.userId,
    meta: { media: 'video', outcome: 'missed', durationSec: 0 },
  })
  const lines = async (page: Page) => {
    await page.getByTestId('call-log').nth(1).waitFor()
    return (await page.getByTestId('call-log').allTextContents()).reverse().map((s) => s.replace(/[\u2066-\u2069]/g, ''))
  }
  const ar = boundT('ar')
  assert.deepEqual(await lines(a.page), [`🎥${ar('callLogNoAnswer')}`, `📞${ar('callLogOutgoing')} · 1:15`].reverse())
  assert.deepEqual(await lines(b.page), ['📞Incoming call · 1:15', '🎥Missed call'])
  const colour = (page: Page, i: number) =>
    page
      .getByTestId('call-log')
      .nth(i)
      .locator('div')
      .last()
      .evaluate((el) => getComputedStyle(el).color)
  // Newest first on the page: the missed call is the first drawn.
  assert.notEqual(await colour(b.page, 0), await colour(b.page, 1), 'the missed call stands out')
  assert.equal(await colour(a.page, 0), await colour(a.page, 1), 'an unanswered call of the caller is not missed')
  await shot(a.page, 'call-log')
})
