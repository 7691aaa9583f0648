// Attachments and stickers as Chromium gets them from the test server: a download carries the file's
// bytes under a cleaned name, and sticker images load from the API origin.
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { after, before, test } from 'node:test'
import { TestClient } from '../../../../testserver/src/test-client.ts'
import type { MessageAttachment } from '@/platform/media/types'
import { openChatPage, type ChatPage } from './harness'
import type { UploadedFile } from '@/platform/api/contract/files'

let p: ChatPage
before(async () => {
  p = await openChatPage()
})
after(() => p?.close())

test('a document downloads with its own bytes, under a name without path parts or control characters', async () => {
  const a = await p.h.user('Ana')
  const b = await p.h.user('Bery')
  const apiA = new TestClient(a.token, { baseUrl: p.h.origin, fetch: p.h.fetch })
  const apiB = new TestClient(b.token, { baseUrl: p.h.origin, fetch: p.h.fetch })
  const chat = await apiA.direct(b.userId)
  const bytes = 'نص عربي and bytes\n'
  const up = await apiA.postFile<UploadedFile>(
    '/files',
    { uri: '', name: '../notes\u0007.txt', mime: 'text/plain', blob: new Blob([bytes]) },
    'file',
  )
  await apiA.sendFile(chat.id, up.fileId, 'doc-1')
  const [m] = await apiB.messages(chat.id)
  const attachment = m!.attachment as MessageAttachment
  assert.equal(attachment.name, '../notes\u0007.txt', "the server keeps the sender's name")
  const [download] = await Promise.all([
    p.page.waitForEvent('download'),
    p.page.evaluate(
      ([origin, token, att]) =>
        (globalThis as unknown as { chatPage: { download(...a: unknown[]): Promise<void> } }).chatPage.download(origin, token, att),
      [p.h.origin, b.token, attachment] as const,
    ),
  ])
  assert.equal(download.suggestedFilename(), '_notes_.txt')
  assert.equal(await readFile((await download.path())!, 'utf8'), bytes)
})

test('sticker images of every pack load in the page from the API origin', async () => {
  await p.h.clearLog()
  const got = await p.page.evaluate(
    (origin) =>
      (
        globalThis as unknown as {
          chatPage: { prefetch(o: string): Promise<{ packs: string[]; failed: boolean; imageFailures: string[] }> }
        }
      ).chatPage.prefetch(origin),
    p.h.origin,
  )
  assert.equal(got.failed, false)
  assert.deepEqual(got.imageFailures, [], 'every image decoded in the page')
  assert.deepEqual(got.packs, ['basics', 'tea-time'])
  const images = (await p.h.log()).filter((r) => r.path.startsWith('/stickers/'))
  assert.ok(images.every((r) => r.status === 200 && r.method === 'GET'))
  assert.deepEqual(images.map((r) => r.path).sort(), [
    '/stickers/basics/heart.svg',
    '/stickers/basics/thumbs-up.svg',
    '/stickers/basics/wave.svg',
    '/stickers/tea-time/glass-1.svg',
    '/stickers/tea-time/moon.svg',
  ])
})
