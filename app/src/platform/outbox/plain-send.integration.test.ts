// The outbox with the plain sender and the uploads against the test server: what each kind of item puts
// on the wire, and a file whose message post fails after its upload completed is sent again by the
// same file id without uploading again.
import assert from 'node:assert/strict'
import { after, before, beforeEach, test } from 'node:test'
import { directChat, startHarness, type Harness } from '../../../../testserver/src/testing.ts'
import { waitFor } from '../../../../tests/support/wait.mjs'
import type { TestClient } from '../../../../testserver/src/test-client.ts'
import type { Message } from '@/platform/api/contract/messages'
import { resourcesOf } from '@/platform/api/resources'
import { MemoryStorage, localJsonStore } from '@/shared/lib/local-store'
import { createUploads } from '@/platform/uploads/create'
import { fetchTransport } from '@/platform/uploads/testing'
import { FILE_LOST, uploadKeysToKeep, type OutboxItem } from './items'
import { Outbox } from './outbox'
import { plainSender, sendOutboxItem } from './send'

let h: Harness
let api: TestClient
let chatId: string

before(async () => {
  h = await startHarness()
  ;({ api, chatId } = await directChat(h))
})
after(() => h.close())
beforeEach(async () => {
  await h.control('DELETE', 'net/rules')
  await h.clearLog()
})

function rig(storage = new MemoryStorage()) {
  let clock = 1000
  const blobs = new Map<string, Blob>()
  const uploads = createUploads(api, 'u', {
    storage: () => storage,
    transport: fetchTransport(h.fetch),
    manager: { retryDelayMs: 1 },
  })
  const sent: Message[] = []
  const outbox = new Outbox<Message>({
    store: localJsonStore<OutboxItem[]>('zelk.outbox.u', () => storage),
    now: () => clock,
    sender: (item) =>
      sendOutboxItem(item, {
        chatIsMls: () => false,
        mlsEngine: () => null,
        uploadSealed: (i) => uploads.uploadSealed(i.clientId, i.file!),
        sendPlain: plainSender({ messages: resourcesOf(api).messages, uploadFile: uploads.uploadFile, blobOf: (id) => blobs.get(id) }),
      }),
    onSent: (item, message) => {
      sent.push(message)
      blobs.delete(item.clientId)
      if (item.file) void uploads.manager.forget(item.clientId)
    },
  })
  return { outbox, uploads, blobs, sent, storage, advance: (ms: number) => (clock += ms) }
}

const postsOfMessages = async () =>
  (await h.log()).filter((e) => e.method === 'POST' && e.path.endsWith('/messages')).map((e) => JSON.parse(e.body!))

test("text, sticker and file items each post their own body with the item's client id", async () => {
  const r = rig()
  r.blobs.set('f1', new Blob(['hello']))
  await r.outbox.add({ clientId: 't1', chatId, body: 'hi', forwardOf: 'm0' })
  await r.outbox.add({ clientId: 's1', chatId, sticker: { pack: 'basics', sticker: 'wave' } })
  await r.outbox.add({
    clientId: 'f1',
    chatId,
    body: 'caption',
    file: { uri: 'blob:x', name: 'a.txt', mime: 'text/plain', kind: 'file', extra: {} },
  })
  await r.outbox.flush()
  assert.deepEqual(r.outbox.list(), [])
  const [text, sticker, file] = await postsOfMessages()
  assert.deepEqual(text, { body: 'hi', clientId: 't1', forwardOf: 'm0' })
  assert.deepEqual(sticker, { sticker: { pack: 'basics', sticker: 'wave' }, clientId: 's1' })
  assert.deepEqual(Object.keys(file).sort(), ['body', 'clientId', 'fileId'])
  assert.equal(r.sent[2]!.attachment?.fileId, file.fileId)
})

test('a 2xx answer without the message is no delivery: the item is tried again and sent once', async () => {
  const r = rig()
  await h.control('POST', 'net/rules', { method: 'POST', path: '/chats/*/messages', action: 'fail', status: 200, body: {}, count: 1 })
  await r.outbox.add({ clientId: 'odd', chatId, body: 'hello' })
  await r.outbox.flush()
  const [waiting] = r.outbox.list()
  assert.deepEqual([waiting?.clientId, waiting?.tries, waiting?.failed], ['odd', 1, undefined])
  assert.equal(r.sent.length, 0)
  r.advance(1000)
  await r.outbox.flush()
  assert.deepEqual(r.outbox.list(), [])
  assert.deepEqual(
    r.sent.map((m) => [m.clientId, m.body]),
    [['odd', 'hello']],
  )
})

test('a resumable upload that completed is not repeated when its message post failed', async () => {
  const r = rig()
  const data = new Uint8Array(5 * 1024 * 1024 + 3).fill(7)
  r.blobs.set('big', new Blob([data]))
  await h.control('POST', 'net/rules', { method: 'POST', path: '/chats/*/messages', action: 'fail', status: 503, count: 1 })
  await r.outbox.add({ clientId: 'big', chatId, file: { uri: 'blob:y', name: 'big.bin', mime: 'x/y', kind: 'file', extra: {} } })
  await r.outbox.flush()
  const [waiting] = r.outbox.list()
  assert.deepEqual([waiting?.tries, waiting?.failed], [1, undefined])
  assert.ok(r.uploads.manager.journal.get('big')?.file, 'the completed upload is journalled')

  await h.clearLog()
  r.advance(1000)
  await r.outbox.flush()
  const log = await h.log()
  assert.deepEqual(
    log.map((e) => `${e.method} ${e.path.replace(/[0-9a-f-]{36}/g, ':id')}`),
    ['POST /chats/:id/messages'],
    'only the message went again',
  )
  assert.deepEqual(r.outbox.list(), [])
  assert.equal(r.sent[0]!.attachment?.size, data.length)
  await r.uploads.manager.journal.load()
  await new Promise((resolve) => setTimeout(resolve, 0))
  assert.equal(r.uploads.manager.journal.get('big'), undefined, 'the journal entry went with the sent message')
})

test('dropping an item during its upload cancels the upload and the item stays dropped', async () => {
  const r = rig()
  r.blobs.set('d', new Blob([new Uint8Array(6 * 1024 * 1024)]))
  await h.control('POST', 'net/rules', { method: 'PUT', path: '/upload-parts/*', action: 'hang' })
  await r.outbox.add({ clientId: 'd', chatId, file: { uri: 'blob:z', name: 'd.bin', mime: 'x/y', kind: 'file', extra: {} } })
  const running = r.outbox.flush()
  await waitFor(async () => (await h.log()).some((e) => e.method === 'PUT'), 'a part on its way')
  const uploadId = r.uploads.manager.journal.get('d')!.uploadId
  r.outbox.drop('d')
  await r.uploads.manager.cancel('d')
  await running
  assert.deepEqual(r.outbox.list(), [])
  assert.equal(h.server.store.uploads.has(uploadId), false, 'the server upload was aborted')
  assert.equal((await postsOfMessages()).length, 0)
})

test('after a reload an item whose file was in memory is lost, and trimming the journals aborts its upload', async () => {
  const storage = new MemoryStorage()
  const before = rig(storage)
  before.blobs.set('mem', new Blob([new Uint8Array(6 * 1024 * 1024)]))
  await h.control('POST', 'net/rules', { method: 'PUT', path: '/upload-parts/*', action: 'fail', status: 503 })
  await before.outbox.add({ clientId: 'mem', chatId, file: { uri: 'blob:gone', name: 'm.bin', mime: 'x/y', kind: 'file', extra: {} } })
  await before.outbox.flush()
  await before.outbox.settled()
  const uploadId = before.uploads.manager.journal.get('mem')!.uploadId
  assert.equal(h.server.store.uploads.has(uploadId), true)

  const after = rig(storage)
  await after.outbox.init()
  assert.deepEqual(
    after.outbox.list().map((i) => [i.clientId, i.failed]),
    [['mem', FILE_LOST]],
  )
  await after.uploads.manager.retainOnly(uploadKeysToKeep(after.outbox.list()))
  assert.equal(h.server.store.uploads.has(uploadId), false)
  assert.equal(after.outbox.retry('mem'), false)
  assert.equal(after.outbox.drop('mem'), true)
})
