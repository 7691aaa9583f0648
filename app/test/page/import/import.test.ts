// Importing a WhatsApp export in Chromium: the page's app state with its MLS device on a
// vesket-core-host, the import screen picking a zip through the file chooser, the preview, "me",
// the import with its progress, and the conversation showing the imported block above the chat's own
// messages; the same export again adds nothing. Screenshots in English and Arabic are kept to be looked at.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { zipSync } from 'fflate'
import type { Page } from 'playwright-core'
import { TestClient } from '../../../../testserver/src/test-client.ts'
import { boundT } from '@/shared/texts/lookup'
import { openImportStage, type ImportStage } from './harness'

/** Screenshots are kept here for a person to look at. */
const SHOTS = process.env.IMPORT_SHOTS ?? path.join(tmpdir(), 'vesket-import-shots')

let stage: ImportStage
before(async () => {
  stage = await openImportStage()
  mkdirSync(SHOTS, { recursive: true })
})
after(async () => {
  await stage?.close()
})

const LINES = 1000
const two = (n: number) => String(n).padStart(2, '0')

/** An Android export (day first, 24-hour clock) of Ali Hassan and Mina, one line a minute from 1 March 2024 10:00. */
function exportText(count: number): string {
  const lines = ['01/03/2024, 09:59 - Messages and calls are end-to-end encrypted.']
  for (let i = 0; i < count - 1; i++) {
    const t = new Date(Date.UTC(2024, 2, 1, 10, 0) + i * 60_000)
    const head = `${two(t.getUTCDate())}/${two(t.getUTCMonth() + 1)}/${t.getUTCFullYear()}, ${two(t.getUTCHours())}:${two(t.getUTCMinutes())} - `
    const who = i % 2 === 0 ? 'Ali Hassan' : 'Mina'
    const text =
      i === 3
        ? 'IMG-20240301-WA0001.jpg (file attached)\nthe photo'
        : i === 5
          ? 'This message was deleted'
          : i % 7 === 0
            ? `مرحبا ${i}، كيف الحال؟`
            : `line ${i}`
    lines.push(`${head}${who}: ${text}`)
  }
  return lines.join('\n')
}

function exportZip(count: number): Buffer {
  const zip = zipSync({
    'WhatsApp Chat with Ali Hassan.txt': new TextEncoder().encode(exportText(count)),
    'IMG-20240301-WA0001.jpg': new Uint8Array(2048),
  })
  return Buffer.from(zip)
}

async function pick(page: Page, name: string, buffer: Buffer) {
  const chooser = page.waitForEvent('filechooser')
  await page.getByTestId('wa-pick').click()
  await (await chooser).setFiles({ name, mimeType: 'application/zip', buffer })
}

const text = async (page: Page, id: string) => ((await page.getByTestId(id).textContent()) ?? '').trim()

/** Scrolls the conversation up until the imported block's divider is mounted. */
async function scrollToDivider(page: Page) {
  const list = page.getByTestId('message-list')
  await list.hover()
  for (let i = 0; i < 200 && (await page.getByTestId('wa-divider').count()) === 0; i++) {
    await page.mouse.wheel(0, -4000)
    await page.waitForFunction(() => true)
  }
  await page.getByTestId('wa-divider').waitFor()
  await page.getByTestId('wa-divider').scrollIntoViewIfNeeded()
}

test('a zip is picked, previewed and imported with its progress; the conversation shows the block above the chat', async () => {
  const t = boundT('en')
  const { page, user, problems } = await stage.open('Mina', 'en')
  const ali = await stage.h.user('Ali Hassan')
  const api = (u: { token: string }) => new TestClient(u.token, { baseUrl: stage.h.origin, fetch: stage.h.fetch })
  const chat = await api(user).direct(ali.userId)
  await api(ali).send(chat.id, 'hello after the import', 'c-after-1')
  await page.evaluate(() => (window as any).__app.refreshChats())
  await page.waitForFunction((id) => (window as any).__app.chats.some((c: { id: string }) => c.id === id), chat.id)
  await page.waitForFunction(() => (window as any).__app.mlsState === 'on', undefined, { timeout: 120_000 })

  // The file is read off the page's thread: the screen starts the import worker the export ships, once
  // for the preview and once for the import, and never falls back to reading on the page.
  const workers: string[] = []
  const warnings: string[] = []
  page.on('worker', (w) => workers.push(new URL(w.url()).pathname))
  page.on('console', (m) => void (m.type() === 'warning' && warnings.push(m.text())))
  await page.evaluate(() => (window as any).__show('import'))
  await pick(page, 'WhatsApp Chat with Ali Hassan.zip', exportZip(LINES))
  await page.getByTestId('wa-preview').waitFor()
  assert.deepEqual(workers, ['/import-worker.js'])
  assert.equal(await text(page, 'wa-file'), 'WhatsApp Chat with Ali Hassan.zip')
  const fmt = (ms: number) =>
    new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'numeric', year: 'numeric', timeZone: 'UTC' }).format(ms)
  assert.equal(
    await text(page, 'wa-summary'),
    t('waPreview', { count: '1,000', from: fmt(Date.UTC(2024, 2, 1)), to: fmt(Date.UTC(2024, 2, 1, 10, LINES - 2)) }),
  )
  assert.deepEqual(await page.getByTestId('wa-sample').allInnerTexts(), [
    'Ali Hassan: مرحبا 0، كيف الحال؟',
    'Mina: line 1',
    'Ali Hassan: line 2',
    'Mina: the photo',
  ])
  assert.equal(
    await page.getByTestId(`wa-chat-${chat.id}`).getAttribute('aria-checked'),
    'true',
    'the chat named in the file name is chosen',
  )
  assert.equal(await page.getByTestId('wa-me-none').getAttribute('aria-checked'), 'true', 'nobody is "me" at first')
  await page.getByTestId('wa-me-1').click()
  assert.equal(await page.getByTestId('wa-me-1').getAttribute('aria-checked'), 'true')
  await page.screenshot({ path: path.join(SHOTS, 'import-preview-en.png'), fullPage: true })

  // Every text the busy line shows, in order.
  await page.evaluate(() => {
    const seen: string[] = ((window as any).__busy = [])
    new MutationObserver(() => {
      const now = document.querySelector('[data-testid=wa-busy]')?.textContent
      if (now && seen[seen.length - 1] !== now) seen.push(now)
    }).observe(document.body, { subtree: true, childList: true, characterData: true })
  })
  await page.getByTestId('wa-import').click()
  await page.getByTestId('wa-banner').waitFor()
  assert.equal(await text(page, 'wa-banner'), t('waDone', { count: '1,000' }))
  assert.deepEqual(workers, ['/import-worker.js', '/import-worker.js'])
  assert.deepEqual(
    warnings.filter((w) => w.includes('import worker')),
    [],
  )
  const busy = (await page.evaluate(() => (window as any).__busy)) as string[]
  assert.equal(busy[0], t('waImporting', { done: '0', total: '1,000' }))
  assert.ok(busy.includes(t('waImporting', { done: '200', total: '1,000' })), busy.join(' | '))
  assert.ok(busy.includes(t('waImporting', { done: '800', total: '1,000' })), busy.join(' | '))
  assert.equal(await page.getByTestId('wa-preview').count(), 0, 'the preview is cleared')
  await page.screenshot({ path: path.join(SHOTS, 'import-done-en.png') })
  await page.getByTestId('wa-open-chat').click()
  assert.equal(await page.evaluate(() => (window as any).__router.at(-1)), `replace /chat/${chat.id}`)

  await page.evaluate((id) => (window as any).__show('chat', { chatId: id }), chat.id)
  await page.getByText('hello after the import').waitFor()
  await page.getByTestId('wa-end').waitFor()
  const end = (await page.getByTestId('wa-end').boundingBox())!
  const own = (await page.getByText('hello after the import').boundingBox())!
  assert.ok(end.y + end.height <= own.y, 'the imported block ends above the chat\u2019s own message')
  await scrollToDivider(page)
  assert.equal(await text(page, 'wa-divider'), `${t('fromWhatsApp')} · 300`)
  await page.getByTestId('wa-earlier').waitFor()
  // Mina's lines are this user's, on the end side; Ali's on the start side.
  const list = (await page.getByTestId('message-list').boundingBox())!
  const mine = (await page.locator('[data-mine=true] > div').first().boundingBox())!
  const theirs = (await page.locator('[data-mine=false] > div').first().boundingBox())!
  assert.ok(mine.x + mine.width > list.x + list.width - 30, 'own lines at the end side')
  assert.ok(theirs.x < list.x + 30, 'others\u2019 lines at the start side')
  await page.screenshot({ path: path.join(SHOTS, 'conversation-block-en.png') })
  // Earlier lines go above the shown ones; the view stays where it was.
  await page.getByTestId('wa-earlier').click()
  await page.getByText('line 698', { exact: true }).waitFor()
  await scrollToDivider(page)
  assert.equal(await text(page, 'wa-divider'), `${t('fromWhatsApp')} · 600`)

  // The same export again: nothing new.
  await page.evaluate((id) => (window as any).__show('import', { chat: id }), chat.id)
  await pick(page, 'WhatsApp Chat with Ali Hassan.zip', exportZip(LINES))
  await page.getByTestId('wa-preview').waitFor()
  await page.getByTestId('wa-import').click()
  await page.getByTestId('wa-banner').waitFor()
  assert.equal(await text(page, 'wa-banner'), t('waNothingNew'))

  // A longer export of the same chat: its first 1,000 lines are there, the other 500 are stored, and
  // the busy line counts towards the file's 1,500 lines from start to end.
  await pick(page, 'WhatsApp Chat with Ali Hassan.zip', exportZip(LINES + 500))
  await page.getByTestId('wa-preview').waitFor()
  await page.evaluate(() => ((window as any).__busy.length = 0))
  await page.getByTestId('wa-import').click()
  await page.getByTestId('wa-banner').waitFor()
  assert.equal(await text(page, 'wa-banner'), t('waDone', { count: '500' }))
  const again = (await page.evaluate(() => (window as any).__busy)) as string[]
  assert.equal(again[0], t('waImporting', { done: '0', total: '1,500' }))
  assert.ok(again.includes(t('waImporting', { done: '1,200', total: '1,500' })), again.join(' | '))
  // One total throughout, and the count only goes up.
  const counts = again.map((line) => Number(/^Importing… ([\d,]+) of 1,500$/.exec(line)?.[1]?.replace(/,/g, '') ?? NaN))
  assert.ok(
    counts.every((n, i) => n >= (counts[i - 1] ?? 0)),
    again.join(' | '),
  )
  assert.deepEqual(problems, [])
  await page.context().close()
})

test('in Arabic: an unreadable file, the preview and the imported block', async () => {
  const t = boundT('ar')
  const { page, user, problems } = await stage.open('مينا', 'ar')
  const sara = await stage.h.user('سارة')
  const chat = await new TestClient(user.token, { baseUrl: stage.h.origin, fetch: stage.h.fetch }).direct(sara.userId)
  await page.evaluate(() => (window as any).__app.refreshChats())
  await page.waitForFunction((id) => (window as any).__app.chats.some((c: { id: string }) => c.id === id), chat.id)
  await page.waitForFunction(() => (window as any).__app.mlsState === 'on', undefined, { timeout: 120_000 })
  await page.evaluate((id) => (window as any).__show('import', { chat: id }), chat.id)

  await pick(page, 'notes.zip', Buffer.from(zipSync({ 'photo.jpg': new Uint8Array(10) })))
  await page.getByTestId('wa-banner').waitFor()
  assert.equal(await text(page, 'wa-banner'), t('waNoChatInZip'))

  const arabic = [
    '‏١‏/٣‏/٢٠٢٤، ١٠:٠٠ ص - سارة: صباح الخير',
    '‏١‏/٣‏/٢٠٢٤، ١٠:٠١ ص - مينا: صباح النور، see you at 5',
    '‏١‏/٣‏/٢٠٢٤، ١٠:٠٢ ص - سارة: <تم استبعاد الوسائط>',
    '‏١‏/٣‏/٢٠٢٤، ٩:٠٣ م - مينا: تم حذف هذه الرسالة',
  ].join('\n')
  await pick(page, 'محادثة واتساب مع سارة.zip', Buffer.from(zipSync({ 'محادثة واتساب مع سارة.txt': new TextEncoder().encode(arabic) })))
  await page.getByTestId('wa-preview').waitFor()
  await page.getByTestId('wa-me-1').click()
  await page.screenshot({ path: path.join(SHOTS, 'import-preview-ar.png'), fullPage: true })
  await page.getByTestId('wa-import').click()
  await page.getByTestId('wa-banner').waitFor()
  assert.equal(await text(page, 'wa-banner'), t('waDone', { count: '٤' }))
  await page.screenshot({ path: path.join(SHOTS, 'import-done-ar.png') })

  await page.evaluate((id) => (window as any).__show('chat', { chatId: id }), chat.id)
  await page.getByTestId('wa-divider').waitFor()
  assert.equal(await text(page, 'wa-divider'), `${t('fromWhatsApp')} · ٤`)
  assert.equal(await page.getByTestId('wa-earlier').count(), 0)
  assert.equal(await page.locator('[data-mine=false]', { hasText: t('waMediaNotIncluded') }).count(), 1, 'Sara\u2019s media line')
  assert.equal(await page.locator('[data-mine=true]', { hasText: t('messageDeleted') }).count(), 1, 'my deleted line')
  await page.screenshot({ path: path.join(SHOTS, 'conversation-block-ar.png') })
  assert.deepEqual(problems, [])
  await page.context().close()
})

test('an export with a line of megabytes: the preview says its long messages are cut short, in English and Arabic', async () => {
  const { page, user, problems } = await stage.open('Mina', 'en')
  const ali = await stage.h.user('Ali')
  const chat = await new TestClient(user.token, { baseUrl: stage.h.origin, fetch: stage.h.fetch }).direct(ali.userId)
  await page.evaluate(() => (window as any).__app.refreshChats())
  await page.waitForFunction((id) => (window as any).__app.chats.some((c: { id: string }) => c.id === id), chat.id)
  await page.waitForFunction(() => (window as any).__app.mlsState === 'on', undefined, { timeout: 120_000 })
  await page.evaluate((id) => (window as any).__show('import', { chat: id }), chat.id)

  const long = `01/03/2024, 10:00 - Ali: ${'a long line '.repeat(300_000)}\n01/03/2024, 10:01 - Mina: after it`
  const chooser = page.waitForEvent('filechooser')
  await page.getByTestId('wa-pick').click()
  await (await chooser).setFiles({ name: 'WhatsApp Chat with Ali.txt', mimeType: 'text/plain', buffer: Buffer.from(long) })
  await page.getByTestId('wa-preview').waitFor()
  assert.equal(await text(page, 'wa-shortened'), boundT('en')('waShortened'))
  const [first, second] = await page.getByTestId('wa-sample').allTextContents()
  assert.ok(first!.startsWith('Ali: a long line') && first!.endsWith('…'), first!.slice(-40))
  assert.equal(second, 'Mina: after it')
  await page.screenshot({ path: path.join(SHOTS, 'import-shortened-en.png'), fullPage: true })
  await page.evaluate(() => (window as any).__app.setLang('ar'))
  await page.getByText(boundT('ar')('waShortened')).waitFor()
  await page.screenshot({ path: path.join(SHOTS, 'import-shortened-ar.png'), fullPage: true })
  await page.getByTestId('wa-import').click()
  await page.getByTestId('wa-banner').waitFor()
  assert.equal(await text(page, 'wa-banner'), boundT('ar')('waDone', { count: '٢' }))
  assert.deepEqual(problems, [])
  await page.context().close()
})
