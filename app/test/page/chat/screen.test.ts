// The conversation screen in Chromium against the test server: two users on two pages write, send
// stickers, photos, documents and voice notes, edit, delete, forward and reply, and watch the ticks.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { readFile } from 'node:fs/promises'
import path from 'node:path'
import { after, before, test } from 'node:test'
import type { Page } from 'playwright-core'
import { TestClient } from '../../../../testserver/src/test-client.ts'
import { waitFor } from '../../../../tests/support/wait.mjs'
import { longPress, openChat, openStage, type Stage, type User } from './screen-harness'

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
  await openChat(a.page, chatId)
  await openChat(b.page, chatId)
})
after(async () => {
  assert.deepEqual([...(a?.problems ?? []), ...(b?.problems ?? [])], [], 'no page errors')
  await stage?.close()
})

async function shot(page: Page, name: string) {
  if (!shots) return
  mkdirSync(shots, { recursive: true })
  await page.screenshot({ path: path.join(shots, `${name}.png`) })
}

/** Message texts, oldest first (the list is drawn newest first, from the bottom). */
const bodies = async (page: Page) => (await page.getByTestId('body').allTextContents()).reverse()

async function send(page: Page, text: string) {
  await page.getByTestId('composer-input').fill(text)
  await page.getByTestId('composer-input').press('Enter')
}

test('text both ways in Arabic and English: each line in its own direction, Latin runs isolated', async () => {
  await send(a.page, 'مرحبا Bery كيف حالك؟')
  await send(b.page, 'Hello Ana, all good')
  await b.page.getByText('كيف حالك', { exact: false }).waitFor()
  await a.page.getByText('Hello Ana, all good').waitFor()
  assert.equal(await a.page.getByTestId('composer-input').inputValue(), '', 'the field is cleared')
  const dirs = (await b.page.getByTestId('body').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('dir')]))).reverse()
  assert.deepEqual(dirs, [
    ['مرحبا \u2066Bery\u2069 كيف حالك؟', 'rtl'],
    ['Hello Ana, all good', 'ltr'],
  ])
  await shot(a.page, 'text-ar')
  await shot(b.page, 'text-en')
})

/** Watches, frame by frame, how many bubbles show `text` on the page; answers the counts seen. */
async function watchCount(page: Page, text: string) {
  // A script text: the test runner's transform would name the functions with a helper the page lacks.
  await page.evaluate(`(() => {
    const t = ${JSON.stringify(text)}
    const seen = []
    window.__seen = seen
    const count = () => [...document.querySelectorAll('[data-testid="body"]')].filter((e) => e.textContent === t).length
    const note = () => { const n = count(); if (seen[seen.length - 1] !== n) seen.push(n) }
    const frame = () => { note(); requestAnimationFrame(frame) }
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true })
    frame()
  })()`)
  return async () => page.evaluate(() => (window as any).__seen as number[])
}

const tickOf = (page: Page, text: string) =>
  page
    .locator('[data-testid^="row-"]', { has: page.getByTestId('body').getByText(text, { exact: true }) })
    .getByTestId('tick')
    .getAttribute('data-tick')

test('copying a message puts its text on the clipboard and the toast says so, in Arabic and English', async () => {
  for (const [page, text, copied] of [
    [a.page, 'Hello Ana, all good', 'تم النسخ'],
    // The text as sent, without the marks that isolate its Latin run on screen.
    [b.page, 'مرحبا Bery كيف حالك؟', 'Copied'],
  ] as const) {
    const row = page.locator('[data-testid^="row-"]', { has: page.getByTestId('body').filter({ hasText: text.slice(0, 5) }) })
    await longPress(page, (await row.getAttribute('data-testid'))!)
    await page.getByTestId('msg-copy').click()
    await page.getByTestId('toast').filter({ hasText: copied }).waitFor()
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), text)
    await shot(page, `copied-${page === a.page ? 'ar' : 'en'}`)
    // The toast above the composer changes the list's height: later tests press rows.
    await page.getByTestId('toast').waitFor({ state: 'detached' })
  }
})

test('the outbox row becomes the real row without a gap or a double; ticks turn delivered, then read', async () => {
  await b.page.evaluate(() => (window as any).__openChat(null))
  const seen = await watchCount(a.page, 'tick tock')
  await send(a.page, 'tick tock')
  await a.page.waitForFunction(() => !document.querySelector('[data-testid="waiting"]'))
  await a.page.waitForFunction(() => document.querySelector('[data-testid="tick"]'))
  // Bery's page is signed in but shows no chat: the message is delivered, not read.
  const until = (want: string) => waitFor(() => tickOf(a.page, 'tick tock'), `the tick ${want}`, { until: (tick) => tick === want })
  await until('delivered')
  await openChat(b.page, chatId)
  await until('read')
  assert.deepEqual(
    (await seen()).filter((n, i, all) => i === 0 || n !== all[i - 1]),
    [0, 1],
    'never gone, never twice',
  )
  await shot(a.page, 'ticks-ar')
})

test('a failed send offers retry and discard; retry sends it, discard drops it', async () => {
  const route = `**/chats/${chatId}/messages`
  await a.page.route(route, (r) =>
    r.request().method() === 'POST'
      ? r.fulfill({ status: 403, contentType: 'application/json', body: '{"error":"blocked"}' })
      : r.continue(),
  )
  await send(a.page, 'will fail once')
  await send(a.page, 'will be dropped')
  await a.page.getByTestId('failed').nth(1).waitFor()
  await shot(a.page, 'failed-ar')
  await a.page.unroute(route)
  // Oldest first in the queue: "will fail once" is the upper of the two failed rows.
  const rowOf = (text: string) => a.page.locator('[data-testid^="row-local-"]', { has: a.page.getByText(text, { exact: true }) })
  await rowOf('will fail once').click()
  await a.page.getByTestId('failed-retry').click()
  await b.page.getByText('will fail once', { exact: true }).waitFor()
  await rowOf('will be dropped').click()
  await a.page.getByTestId('failed-discard').click()
  await a.page.waitForFunction(() => !document.querySelector('[data-testid="failed"]'))
  assert.ok(!(await bodies(a.page)).includes('will be dropped'))
  assert.ok(!(await bodies(b.page)).includes('will be dropped'))
})

test('edit, delete for everyone and forward through the message sheet', async () => {
  await send(a.page, 'first draft')
  await b.page.getByText('first draft', { exact: true }).waitFor()
  const own = a.page.locator('[data-testid^="row-"]:not([data-testid^="row-local-"])', {
    has: a.page.getByText('first draft', { exact: true }),
  })
  await own.waitFor()
  await longPress(a.page, (await own.getAttribute('data-testid'))!)
  await a.page.getByTestId('msg-edit').click()
  await a.page.getByTestId('editing-line').waitFor()
  assert.equal(await a.page.getByTestId('composer-input').inputValue(), 'first draft')
  // The field has the focus with the cursor after the text: the keys that follow edit it.
  await a.page.waitForFunction(() => {
    const el = document.activeElement as HTMLInputElement | null
    return el?.getAttribute('data-testid') === 'composer-input' && el.selectionStart === el.value.length
  })
  await a.page.keyboard.press('Control+A')
  await a.page.keyboard.type('final words')
  assert.equal(await a.page.getByTestId('composer-input').inputValue(), 'final words')
  await a.page.keyboard.press('Enter')
  await b.page
    .getByText('final words', { exact: true })
    .waitFor({ timeout: 10_000 })
    .catch(async () => {
      await b.page.evaluate((id) => (window as any).__app.loadMessages(id), chatId)
      await b.page.getByText('final words', { exact: true }).waitFor()
    })
  await a.page.getByTestId('editing-line').waitFor({ state: 'detached' })
  assert.equal(await a.page.getByTestId('composer-input').inputValue(), '', 'editing ended once saved')
  assert.ok(!(await bodies(a.page)).includes('first draft'))

  // Forward Bery's line to a second chat of Ana's.
  const third = await stage.h.user('Cara')
  const other = await a.user.api.direct(third.userId)
  await a.page.evaluate(() => (window as any).__app.refreshChats())
  await a.page.waitForFunction((id) => (window as any).__app.chats.some((c: { id: string }) => c.id === id), other.id)
  const theirs = a.page.locator('[data-testid^="row-"]', { has: a.page.getByText('Hello Ana, all good', { exact: true }) })
  await longPress(a.page, (await theirs.getAttribute('data-testid'))!)
  await a.page.getByTestId('msg-forward').click()
  await a.page.getByTestId(`fwd-${other.id}`).click()
  await a.page.getByTestId('toast').waitFor()
  const copy = (await a.user.api.messages(other.id)).at(-1)!
  assert.equal(copy.body, 'Hello Ana, all good')
  assert.equal(copy.senderId, a.user.userId)
  // The toast above the composer changes the list's height: wait for it to go before pressing rows.
  await a.page.getByTestId('toast').waitFor({ state: 'detached' })

  // Delete for everyone: both pages show the deleted line.
  const edited = a.page.locator('[data-testid^="row-"]', { has: a.page.getByText('final words', { exact: true }) })
  await longPress(a.page, (await edited.getAttribute('data-testid'))!)
  await a.page.getByTestId('msg-deleteForAll').click()
  await a.page.getByText('final words', { exact: true }).waitFor({ state: 'detached' })
  await b.page.evaluate((id) => (window as any).__app.loadMessages(id), chatId)
  await b.page.getByText('final words', { exact: true }).waitFor({ state: 'detached' })
  await shot(b.page, 'deleted-en')
})

// A 1 by 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64')

const lastMessage = async () => (await b.user.api.messages(chatId)).at(-1)!

test('a sticker from the picker, a photo and a document: the other side sees them and downloads the right bytes', async () => {
  await a.page.getByTestId('sticker-toggle').click()
  await a.page.getByTestId('sticker-picker').waitFor()
  await a.page.getByTestId('sticker-basics-heart').locator('img').waitFor()
  await shot(a.page, 'picker-ar')
  await a.page.getByTestId('sticker-basics-heart').click()
  await b.page.getByTestId('sticker-bubble').locator('img').first().waitFor({ state: 'attached' })
  const sticker = await lastMessage()
  assert.equal(sticker.kind, 'sticker')
  assert.deepEqual({ pack: sticker.meta?.pack, sticker: sticker.meta?.sticker }, { pack: 'basics', sticker: 'heart' })
  // Remembered among the recent stickers of this user.
  const recent = await a.page.evaluate((id) => localStorage.getItem(`zelk.cache.stickers.recent.${id}`), a.user.userId)
  assert.deepEqual(JSON.parse(recent!), [{ pack: 'basics', sticker: 'heart' }])
  await a.page.getByTestId('sticker-toggle').click()

  const [photoChooser] = await Promise.all([
    a.page.waitForEvent('filechooser'),
    a.page
      .getByTestId('attach')
      .click()
      .then(() => a.page.getByTestId('attach-photo').click()),
  ])
  await photoChooser.setFiles({ name: 'dot.png', mimeType: 'image/png', buffer: PNG })
  await b.page.getByTestId('image-tile').locator('img').first().waitFor({ state: 'attached' })
  const photo = await lastMessage()
  assert.equal(photo.attachment?.kind, 'image')
  assert.equal(photo.attachment?.name, 'dot.jpg', 're-encoded as JPEG')
  assert.equal(photo.attachment?.mime, 'image/jpeg')

  const doc = 'سطر عربي and a line\n'
  const [docChooser] = await Promise.all([
    a.page.waitForEvent('filechooser'),
    a.page
      .getByTestId('attach')
      .click()
      .then(() => a.page.getByTestId('attach-document').click()),
  ])
  await docChooser.setFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from(doc) })
  const tile = b.page.getByTestId('file-tile')
  await tile.waitFor()
  assert.match(await tile.innerText(), /notes\.txt/)
  assert.match(await tile.innerText(), /TXT/)
  const [download] = await Promise.all([b.page.waitForEvent('download'), tile.click()])
  assert.equal(download.suggestedFilename(), 'notes.txt')
  assert.equal(await readFile((await download.path())!, 'utf8'), doc)
  await shot(b.page, 'media-en')
  await shot(a.page, 'media-ar')

  // Once the server no longer keeps the file, opening it turns the tile into the expired bubble.
  const docMessage = await lastMessage()
  await stage.h.control('POST', 'files/expire', { fileId: docMessage.attachment!.fileId })
  await tile.click()
  const expired = b.page.getByTestId('expired-bubble')
  await expired.waitFor()
  assert.match((await expired.getAttribute('aria-label'))!, /notes\.txt/)
  await shot(b.page, 'expired-en')
})

test("forwarding someone else's photo and video uploads copies that keep their kind, details and preview", async () => {
  const fay = await stage.h.user('Fay')
  const target = (await a.user.api.direct(fay.userId)).id
  const preview = PNG.toString('base64')
  const cases = [
    { kind: 'image', name: 'sea.jpg', mime: 'image/jpeg', details: { width: 640, height: 480 } },
    { kind: 'video', name: 'clip.mp4', mime: 'video/mp4', details: { width: 320, height: 240, durationMs: 4200 } },
  ] as const
  const originals: string[] = []
  for (const c of cases) {
    const file = await b.user.api.postFile<{ fileId: string }>(
      '/files',
      { uri: '', name: c.name, mime: c.mime, blob: new Blob([PNG], { type: c.mime }) },
      c.kind,
      { ...c.details, preview },
    )
    originals.push((await b.user.api.sendFile(chatId, file.fileId, `fwd-source-${c.kind}`)).id)
  }
  await a.page.evaluate(() => (window as any).__app.refreshChats())
  await a.page.waitForFunction((id) => (window as any).__app.chats.some((c: { id: string }) => c.id === id), target)
  await a.page.evaluate((id) => (window as any).__app.loadMessages(id), chatId)
  for (const [i, c] of cases.entries()) {
    await a.page.getByTestId(`row-${originals[i]}`).waitFor()
    await longPress(a.page, `row-${originals[i]}`)
    await a.page.getByTestId('msg-forward').click()
    await a.page.getByTestId(`fwd-${target}`).click()
    const copy = await waitFor(
      async () => (await a.user.api.messages(target)).find((m) => m.attachment?.name === c.name),
      `the forwarded ${c.kind}`,
    )
    const { kind, mime, width, height, durationMs } = copy.attachment!
    assert.deepEqual({ kind, mime, width, height, durationMs }, { kind: c.kind, mime: c.mime, durationMs: null, ...c.details })
    assert.equal(copy.attachment!.preview, preview, `the ${c.kind} keeps its preview`)
    await a.page.getByTestId('toast').waitFor({ state: 'detached' })
  }
})

test('a file name with a right-to-left override is drawn in its stored order on both sides', async () => {
  // The override would draw "invoice\u202Egpj.exe" as "invoiceexe.jpg", hiding that it is a program.
  const [chooser] = await Promise.all([
    a.page.waitForEvent('filechooser'),
    a.page
      .getByTestId('attach')
      .click()
      .then(() => a.page.getByTestId('attach-document').click()),
  ])
  await chooser.setFiles({ name: 'invoice\u202Egpj.exe', mimeType: 'application/octet-stream', buffer: Buffer.from('MZ') })
  for (const side of [a, b]) {
    const tile = side.page.getByTestId('file-tile').filter({ hasText: 'invoice' })
    await tile.waitFor()
    assert.match(await tile.innerText(), /EXE/, 'the badge names the real type')
    // Where the browser draws each stored part of the name: "gpj" left of ".exe", as stored.
    // (No named functions inside: the page gets the callback's source as it stands.)
    const at = await tile.evaluate((el) => {
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT)
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.textContent ?? ''
        const i = text.indexOf('gpj')
        if (i < 0) continue
        const lefts = [i, i + 4].map((from) => {
          const range = document.createRange()
          range.setStart(node, from)
          range.setEnd(node, from + 3)
          return range.getBoundingClientRect().left
        })
        return { text, gpj: lefts[0]!, exe: lefts[1]! }
      }
      return null
    })
    assert.ok(at, 'the name is drawn')
    assert.ok(at.gpj < at.exe, `"gpj" is drawn before ".exe": ${JSON.stringify(at)}`)
    assert.doesNotMatch(at.text, /[\u202a-\u202e]/, 'no override is drawn')
  }
  await shot(a.page, 'override-name-ar')
  await shot(b.page, 'override-name-en')
})

test('a voice note recorded from the fake microphone arrives as a webm voice attachment', async () => {
  await a.page.getByTestId('voice').click()
  await a.page.getByTestId('recording-bar').waitFor()
  await a.page.waitForTimeout(1200)
  await shot(a.page, 'recording-ar')
  await a.page.getByTestId('record-send').click()
  await b.page.getByTestId('voice-tile').waitFor()
  const voice = await lastMessage()
  assert.equal(voice.attachment?.kind, 'voice')
  assert.equal(voice.attachment?.name, 'voice.webm')
  assert.equal(voice.attachment?.mime, 'audio/webm')
  assert.ok((voice.attachment?.durationMs ?? 0) >= 1000, `duration ${voice.attachment?.durationMs}`)
  // A recording cancelled at once sends nothing.
  const before = (await b.user.api.messages(chatId)).length
  await a.page.getByTestId('voice').click()
  await a.page.getByTestId('record-cancel').click()
  await a.page.getByTestId('voice').waitFor()
  assert.equal((await b.user.api.messages(chatId)).length, before)
})

test("seen counts of a space's channel: the owner's line under each post, who has not seen it, and the members' notice", async () => {
  const channel = await b.user.api.channel('News')
  const post = await b.user.api.send(channel.id, 'School opens at eight', 'post-1')
  const token = (await b.user.api.makeInvite(channel.id)).link.split('/').pop()!
  // Ana subscribes and has not opened the channel; Dara opened it after the post.
  await a.user.api.joinInvite(token)
  const dara = await stage.h.user('Dara')
  const daraApi = new TestClient(dara.token, { baseUrl: stage.h.origin, fetch: stage.h.fetch })
  await daraApi.joinInvite(token)
  await daraApi.read(channel.id, post.seq)
  await stage.h.control('POST', 'org-chats', { chatId: channel.id, name: 'Sun School' })
  const asked: string[] = []
  const onRequest = (r: { url(): string }) => {
    const url = new URL(r.url())
    if (url.pathname.startsWith(`/chats/${channel.id}/reads`)) asked.push(url.pathname + url.search)
  }
  b.page.on('request', onRequest)
  await openChat(b.page, channel.id)
  const line = b.page.getByTestId('seen-line')
  await line.waitFor()
  assert.match(await line.innerText(), /Seen by 1 of 2/)
  await line.click()
  await b.page.getByText('Not seen yet: 1').waitFor()
  await b.page.getByText('\u2068Ana\u2069', { exact: true }).waitFor()
  await shot(b.page, 'seen-en')
  await b.page.getByTestId('sheet-backdrop').click()
  b.page.off('request', onRequest)
  // The counts, then who has not seen the post (asked again when the sheet draws twice: that is harmless).
  assert.deepEqual([...new Set(asked)], [`/chats/${channel.id}/reads?seqs=${post.seq}`, `/chats/${channel.id}/reads/${post.seq}`])
  await openChat(b.page, chatId)
  // A subscriber is told instead that staff see reads (the server refuses them the counts).
  await openChat(a.page, channel.id)
  await a.page.getByTestId('seen-notice').waitFor()
  assert.equal(await a.page.getByTestId('seen-line').count(), 0)
  await openChat(a.page, chatId)
})

test('switching chats starts the next chat afresh but keeps typing there: the field keeps the focus, the text does not follow', async () => {
  const eli = await stage.h.user('Eli')
  const other = (await a.user.api.direct(eli.userId)).id
  await openChat(a.page, chatId)
  await a.page.getByTestId('composer-input').fill('half a thought')
  await openChat(a.page, other)
  // The header names the next chat's peer once it is shown.
  await a.page.getByText('\u2068Eli\u2069', { exact: true }).first().waitFor()
  assert.equal(await a.page.getByTestId('composer-input').inputValue(), '')
  assert.equal(await a.page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'composer-input')
  await openChat(a.page, chatId)
})
