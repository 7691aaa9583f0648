import assert from 'node:assert/strict'
import { test } from 'node:test'

import { MediaExpiredError } from './errors'
import { authedSourceUri, createMediaSource } from './source'

function fixture() {
  const pending = new Map<string, { resolve: (b: Blob) => void; reject: (e: unknown) => void }>()
  const fetchOne = (id: string) => new Promise<Blob>((resolve, reject) => pending.set(id, { resolve, reject }))
  let n = 0
  const live = new Set<string>()
  const revoked: string[] = []
  const urls = {
    create: () => {
      const url = `blob:${++n}`
      live.add(url)
      return url
    },
    revoke: (url: string) => {
      live.delete(url)
      revoked.push(url)
    },
  }
  const settle = () => new Promise((r) => setImmediate(r))
  return { pending, fetchOne, urls, live, revoked, settle }
}

test('loads the file and releases its URL when the view goes away', async () => {
  const f = fixture()
  const src = createMediaSource(f.fetchOne, { fileId: 'a' }, f.urls)
  let notified = 0
  src.subscribe(() => notified++)
  assert.deepEqual(src.getSnapshot(), { source: null, expired: false })
  f.pending.get('a')!.resolve(new Blob(['a']))
  await f.settle()
  assert.deepEqual(src.getSnapshot(), { source: { uri: 'blob:1' }, expired: false })
  assert.equal(authedSourceUri(src), 'blob:1')
  assert.equal(notified, 1)
  src.dispose()
  assert.deepEqual([...f.live], [])
})

test('a late answer for old inputs is dropped and its URL revoked at once', async () => {
  const f = fixture()
  const src = createMediaSource(f.fetchOne, { fileId: 'a' }, f.urls)
  src.set({ fileId: 'b' })
  f.pending.get('b')!.resolve(new Blob(['b']))
  f.pending.get('a')!.resolve(new Blob(['a']))
  await f.settle()
  assert.equal(authedSourceUri(src), 'blob:1')
  assert.deepEqual(f.revoked, ['blob:2'])
  assert.deepEqual([...f.live], ['blob:1'])
})

test('changing the inputs revokes the current URL; an answer after disposal is revoked', async () => {
  const f = fixture()
  const src = createMediaSource(f.fetchOne, { fileId: 'a' }, f.urls)
  f.pending.get('a')!.resolve(new Blob(['a']))
  await f.settle()
  src.set({ fileId: 'a', load: false })
  assert.deepEqual(src.getSnapshot(), { source: null, expired: false })
  assert.deepEqual(f.revoked, ['blob:1'])
  src.set({ fileId: 'c' })
  src.dispose()
  f.pending.get('c')!.resolve(new Blob(['c']))
  await f.settle()
  assert.deepEqual([...f.live], [])
})

test('expired attachments and 410 answers show the expired state; other failures show nothing', async () => {
  const f = fixture()
  const expired = createMediaSource(f.fetchOne, { fileId: 'x', expired: true }, f.urls)
  assert.deepEqual(expired.getSnapshot(), { source: null, expired: true })
  assert.equal(f.pending.has('x'), false)

  const gone = createMediaSource(f.fetchOne, { fileId: 'g' }, f.urls)
  f.pending.get('g')!.reject(new MediaExpiredError())
  await f.settle()
  assert.deepEqual(gone.getSnapshot(), { source: null, expired: true })

  const broken = createMediaSource(f.fetchOne, { fileId: 'e' }, f.urls)
  f.pending.get('e')!.reject(new Error('500'))
  await f.settle()
  assert.deepEqual(broken.getSnapshot(), { source: null, expired: false })

  const idle = createMediaSource(f.fetchOne, { fileId: 'i', load: false }, f.urls)
  assert.equal(f.pending.has('i'), false)
  assert.deepEqual(idle.getSnapshot(), { source: null, expired: false })
})
