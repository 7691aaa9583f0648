import assert from 'node:assert/strict'
import { test } from 'node:test'

import { copyForForward, fetchFile, forwardAttachment, forwardName, openAttachment, type ForwardOps } from './access'
import { MediaExpiredError } from './errors'
import { DEFAULT_MEDIA_CAP, DISK_RESERVE, mediaStore } from './store'
import type { FetchFn, MessageAttachment } from './types'

const api = { token: 'tok', fileUrl: (id: string) => `https://api.test/files/${id}` }
const att = (over: Partial<MessageAttachment> = {}): MessageAttachment => ({ fileId: 'f1', kind: 'image', mime: 'image/jpeg', ...over })
const blob = new Blob(['x'])

class FakeApiError extends Error {
  constructor(
    readonly status: number,
    readonly code = 'error',
  ) {
    super(code)
  }
}

test('fetchFile: bearer token, 410 is expired, other failures name their status', async () => {
  const seen: [string, Record<string, string>][] = []
  const answer =
    (status: number): FetchFn =>
    async (url, init) => {
      seen.push([url, init.headers])
      return { status, blob: async () => blob }
    }
  assert.equal(await fetchFile(api, 'f1', answer(200)), blob)
  assert.deepEqual(seen[0], ['https://api.test/files/f1', { authorization: 'Bearer tok' }])
  await assert.rejects(fetchFile(api, 'f1', answer(410)), MediaExpiredError)
  await assert.rejects(fetchFile(api, 'f1', answer(404)), { message: '404' })
  await assert.rejects(fetchFile(api, 'f1', answer(302)), { message: '302' })
})

test('openAttachment downloads under the cleaned file name and revokes the URL 10 s later', async () => {
  const events: string[] = []
  let timer: [() => void, number] | undefined
  const deps = {
    fetchFile: async () => blob,
    urls: { create: () => 'blob:1', revoke: (u: string) => events.push('revoke ' + u) },
    saveLink: (url: string, name: string) => events.push(`save ${url} ${name}`),
    setTimer: (fn: () => void, ms: number) => (timer = [fn, ms]),
  }
  await openAttachment(api, null, att({ name: '' }), deps)
  assert.deepEqual(events, ['save blob:1 photo.jpg'])
  assert.equal(timer![1], 10_000)
  timer![0]()
  assert.deepEqual(events, ['save blob:1 photo.jpg', 'revoke blob:1'])
  // A sender's name never reaches the download as a path.
  events.length = 0
  await openAttachment(api, null, att({ name: '../../.config\\x\u0007.sh', kind: 'file' }), deps)
  assert.deepEqual(events, ['save blob:1 _.._.config_x_.sh'])
})

test('copyForForward refuses an expired attachment and names the copy', async () => {
  await assert.rejects(
    copyForForward(api, null, att({ expired: true }), async () => blob),
    MediaExpiredError,
  )
  assert.deepEqual(await copyForForward(api, null, att({ name: 'a/b.png' }), async () => blob), {
    uri: '',
    name: 'a_b.png',
    mime: 'image/jpeg',
    blob,
  })
})

test('forwardAttachment: repost own files, fall back to upload on 410 only', async () => {
  const run = async (own: boolean, a: MessageAttachment, repostError?: unknown) => {
    const calls: string[] = []
    const ops: ForwardOps = {
      repost: async (id) => {
        calls.push('repost ' + id)
        if (repostError) throw repostError
      },
      copy: async () => {
        calls.push('copy')
        return { uri: '', name: 'n', mime: 'm', blob }
      },
      upload: async (_f, meta) => calls.push('upload ' + JSON.stringify(meta)),
    }
    return { result: await forwardAttachment(a, own, ops), calls }
  }
  const meta = att({ durationMs: 5, width: 2, height: 3, preview: 'p' })
  assert.deepEqual(await run(true, meta), { result: 'reposted', calls: ['repost f1'] })
  assert.deepEqual(await run(true, meta, new FakeApiError(410)), {
    result: 'uploaded',
    calls: ['repost f1', 'copy', 'upload {"durationMs":5,"width":2,"height":3,"preview":"p"}'],
  })
  assert.deepEqual((await run(false, meta)).calls.slice(0, 1), ['copy'])
  assert.deepEqual((await run(true, att({ expired: true }))).calls.slice(0, 1), ['copy'])
  await assert.rejects(run(true, meta, new FakeApiError(500)), { status: 500 })
  await assert.rejects(run(true, meta, new TypeError('offline')), TypeError)
})

test('forwardName', () => {
  const cases: [name: string, a: MessageAttachment, want: string][] = [
    ['image without a name', att({ name: null, mime: 'image/jpeg' }), 'photo.jpg'],
    ['dots, slash and colon', att({ name: '..a/b:c.txt' }), 'a_b_c.txt'],
    ['control characters and backslash', att({ name: 'a\u0001b\\c' }), 'a_b_c'],
    ['spaces trimmed', att({ name: '  x.pdf  ' }), 'x.pdf'],
    ['only dots', att({ name: '...', kind: 'file', mime: 'application/pdf' }), 'file.pdf'],
    ['subtype cut at +', att({ name: '', kind: 'image', mime: 'image/svg+xml' }), 'photo.svg'],
    ['subtype cut at ;', att({ name: '', kind: 'voice', mime: 'audio/ogg; codecs=opus' }), 'voice.ogg'],
    ['no mime', att({ name: '', kind: 'video', mime: '' }), 'video.bin'],
    ['no subtype', att({ name: '', kind: 'file', mime: 'text/' }), 'file.bin'],
    // Saved at most 255 bytes long, with its extension: not 255 "n"s.
    ['300-byte name keeps its extension', att({ name: `${'n'.repeat(296)}.txt`, kind: 'file' }), `${'n'.repeat(251)}.txt`],
  ]
  for (const [name, a, want] of cases) assert.equal(forwardName(a), want, name)
})

test('the desktop store is disabled and checks its arguments', async () => {
  assert.equal(mediaStore.enabled, false)
  assert.equal(mediaStore.has('x'), false)
  assert.equal(mediaStore.uri('x'), null)
  assert.equal(await mediaStore.put('123e4567-e89b-12d3-a456-426614174000', blob), false)
  await assert.rejects(mediaStore.put('nope', blob), { message: 'bad_file_id' })
  await assert.rejects(mediaStore.stage('', blob), { message: 'bad_upload_tag' })
  await assert.rejects(mediaStore.stage('a'.repeat(65), blob), { message: 'bad_upload_tag' })
  assert.equal(await mediaStore.stage('tag_1-x', blob), false)
  await assert.rejects(mediaStore.adopt('tag', 'nope'), { message: 'bad_file_id' })
  assert.deepEqual(mediaStore.pendingReceipts(), [])
  assert.equal(mediaStore.setReceipt('x', 'sent'), false)
  assert.deepEqual(mediaStore.usage(), { files: 0, bytes: 0 })
  const before = mediaStore.generation
  mediaStore.clear()
  assert.equal(mediaStore.generation, before + 1)
  assert.deepEqual([DEFAULT_MEDIA_CAP, DISK_RESERVE], [1_073_741_824, 209_715_200])
})
