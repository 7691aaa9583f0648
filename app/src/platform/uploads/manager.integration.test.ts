// The upload manager against the running test server over HTTPS: parts in parallel, resuming from the
// journal, the server's refusals (403 on a part URL, 409 missing, 404 on a gone upload, expiry), short-
// lived URLs, hung requests and cancellation. Every finished upload is checked byte for byte.
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { after, before, beforeEach, describe, test } from 'node:test'
import { waitFor } from '../../../../tests/support/wait.mjs'
import { startHarness, type Harness } from '../../../../testserver/src/testing.ts'
import { TestClient } from '../../../../testserver/src/test-client.ts'
import type { UploadedFile } from '@/platform/api/contract/files'
import { MalformedAnswerError } from '@/platform/api/check'
import { ApiError } from '@/platform/api/errors'
import { MemoryStorage, localJsonStore } from '@/shared/lib/local-store'
import { createUploads } from './create'
import { PartFailed, UploadCancelled, UploadInterrupted } from './errors'
import { UploadJournal, type UploadJournalEntry } from './journal'
import { UploadManager, type UploadManagerOptions, type UploadSource, type UploadTransport } from './manager'
import { fetchTransport } from './testing'

const KiB = 1024
const MiB = 1024 * KiB

let h: Harness
let api: TestClient

before(async () => {
  h = await startHarness()
  const me = await h.user('Ana')
  api = new TestClient(me.token, { baseUrl: h.origin, fetch: h.fetch })
})
after(() => h.close())
beforeEach(async () => {
  await h.control('DELETE', 'net/rules')
  await h.control('POST', 'config', { partSize: 64 * KiB, partUrlTtlSec: 900, uploadTtlSec: 86400 })
  await h.clearLog()
})

/** Deterministic bytes (a linear congruential sequence), different per seed. */
function bytes(size: number, seed = 1): Uint8Array {
  const out = new Uint8Array(size)
  let x = seed >>> 0
  for (let i = 0; i < size; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0
    out[i] = x >>> 24
  }
  return out
}

const sha = (data: Uint8Array) => createHash('sha256').update(data).digest('hex')

function sourceOf(data: Uint8Array): UploadSource {
  return { size: data.length, read: async (s, e) => data.slice(s, e), close: () => {} }
}

const input = (data: Uint8Array, name = 'doc.pdf') => ({ source: sourceOf(data), name, mime: 'application/pdf' })

/** A manager over a journal in the given storage, as a page would build it after each (re)load. */
function rig(storage = new MemoryStorage(), options: UploadManagerOptions = {}, transport?: UploadTransport) {
  const journal = new UploadJournal(localJsonStore<UploadJournalEntry[]>('zelk.uploads.u', () => storage))
  const t = fetchTransport(h.fetch)
  const manager = new UploadManager(api, transport ?? t, journal, { retryDelayMs: 1, ...options })
  return { storage, journal, manager, transport: t }
}

/** A transport that fails the given part numbers without an answer, before they reach the server. */
function failing(parts: Set<number>): UploadTransport {
  const inner = fetchTransport(h.fetch)
  return {
    put: (url, body, options) => {
      const n = Number(new URL(url).pathname.split('/').pop())
      return parts.has(n) ? Promise.reject(new PartFailed(0, 'network')) : inner.put(url, body, options)
    },
  }
}

function stored(file: UploadedFile): Uint8Array {
  const data = h.server.store.files.get(file.fileId)?.data
  assert.ok(data, `file ${file.fileId} is on the server`)
  return data
}

async function requests(method: string, pathPattern: RegExp) {
  return (await h.log()).filter((e) => e.method === method && pathPattern.test(e.path.split('?')[0]!))
}

const rule = (r: Record<string, unknown>) => h.control('POST', 'net/rules', r)

describe('uploads in parts', () => {
  test('a 64 MiB file goes up in parts with concurrency and arrives intact, with progress to 1', async () => {
    await h.control('POST', 'config', { partSize: 5 * MiB })
    const data = bytes(64 * MiB, 7)
    const { manager, journal, transport } = rig()
    const seen: (number | null)[] = []
    manager.subscribe((key, fraction) => key === 'big' && seen.push(fraction))
    const file = await manager.upload('big', input(data, 'big.bin'))
    assert.equal(sha(stored(file)), sha(data))
    assert.equal((await requests('PUT', /^\/upload-parts\//)).length, 13)
    assert.ok(transport.peak >= 2, `parts went in parallel (peak ${transport.peak})`)
    assert.equal(journal.get('big')?.file?.fileId, file.fileId)
    assert.equal(seen.at(-1), null, "the run's end is reported")
    assert.equal(seen.at(-2), 1)
    const fractions = seen.filter((f): f is number => f !== null)
    assert.deepEqual(
      fractions,
      [...fractions].sort((a, b) => a - b),
      'progress never goes back',
    )
  })

  test('a second call during a run answers the same run; a completed entry answers at once', async () => {
    const data = bytes(200 * KiB, 2)
    const { manager } = rig()
    const [a, b] = await Promise.all([manager.upload('k', input(data)), manager.upload('k', input(data))])
    assert.equal(a.fileId, b.fileId)
    await h.clearLog()
    assert.equal((await manager.upload('k', input(data))).fileId, a.fileId)
    assert.equal((await h.log()).length, 0, 'nothing was sent again')
  })

  test('after a reload the upload continues from the journal with only the missing parts', async () => {
    const data = bytes(640 * KiB + 5, 3) // 11 parts
    const storage = new MemoryStorage()
    const first = rig(storage, { attemptsPerPart: 1, maxConcurrency: 1 }, failing(new Set([6])))
    await assert.rejects(
      first.manager.upload('r', input(data)),
      (e: Error) => e instanceof UploadInterrupted && e.message === 'part_no_answer',
    )
    const confirmed = Object.keys(first.journal.get('r')!.parts).length
    assert.equal(confirmed, 5)

    await h.clearLog()
    const second = rig(storage)
    const file = await second.manager.upload('r', input(data))
    assert.equal((await requests('PUT', /^\/upload-parts\//)).length, 11 - confirmed)
    assert.equal((await requests('POST', /^\/uploads$/)).length, 0, 'no new upload was opened')
    assert.equal(sha(stored(file)), sha(data))
  })

  test('with every part confirmed but no file, a new run sends no part and only completes', async () => {
    const data = bytes(150 * KiB, 4)
    const storage = new MemoryStorage()
    await rule({ method: 'POST', path: '/uploads/*/complete', action: 'fail', status: 500, count: 1 })
    await assert.rejects(rig(storage).manager.upload('c', input(data)), (e: ApiError) => e.status === 500)
    await h.clearLog()
    const file = await rig(storage).manager.upload('c', input(data))
    assert.equal((await requests('PUT', /^\/upload-parts\//)).length, 0)
    assert.equal((await requests('POST', /\/complete$/)).length, 1)
    assert.equal(sha(stored(file)), sha(data))
  })

  test('a journal entry for another file is dropped and its server upload aborted', async () => {
    const storage = new MemoryStorage()
    const first = rig(storage, { attemptsPerPart: 1, maxConcurrency: 1 }, failing(new Set([2])))
    await assert.rejects(first.manager.upload('f', input(bytes(200 * KiB, 5), 'one.pdf')))
    const oldId = first.journal.get('f')!.uploadId
    const other = bytes(100 * KiB, 6)
    const file = await rig(storage).manager.upload('f', input(other, 'two.pdf'))
    assert.equal(sha(stored(file)), sha(other))
    await waitFor(async () => (await requests('DELETE', new RegExp(`^/uploads/${oldId}$`))).length === 1, "the old upload's DELETE", 30_000)
  })
})

describe("the server's refusals", () => {
  test('a part answered 403 gets a new URL at its next attempt', async () => {
    await rule({ method: 'PUT', path: '/upload-parts/*', action: 'fail', status: 403, count: 1 })
    const data = bytes(200 * KiB, 8)
    const file = await rig().manager.upload('p', input(data))
    assert.equal(sha(stored(file)), sha(data))
    const asks = await requests('POST', /\/parts$/)
    assert.equal(asks.length, 2)
    assert.equal(JSON.parse(asks[1]!.body!).parts.length, 1, 'only the refused part asks again')
  })

  test('four refused attempts throw part_http_403', async () => {
    await rule({ method: 'PUT', path: '/upload-parts/*', action: 'fail', status: 403 })
    await assert.rejects(
      rig(undefined, { maxConcurrency: 1 }).manager.upload('p4', input(bytes(10 * KiB))),
      (e: Error) => e instanceof UploadInterrupted && e.message === 'part_http_403' && e.code === 'network',
    )
    assert.equal((await requests('PUT', /^\/upload-parts\//)).length, 4)
  })

  test('a completion answered 409 with missing [2] re-sends part 2 and completes again', async () => {
    await rule({
      method: 'POST',
      path: '/uploads/*/complete',
      action: 'fail',
      status: 409,
      body: { error: 'missing_parts', missing: [2] },
      count: 1,
    })
    const data = bytes(200 * KiB, 9)
    const file = await rig().manager.upload('m', input(data))
    assert.equal(sha(stored(file)), sha(data))
    const puts = (await requests('PUT', /^\/upload-parts\//)).map((e) => e.path.split('?')[0]!.split('/').pop())
    assert.deepEqual(puts.filter((n) => n === '2').length, 2)
    assert.equal(puts.length, 5)
  })

  test('the third 409 is thrown', async () => {
    const answer = { error: 'missing_parts', missing: [1] }
    await rule({ method: 'POST', path: '/uploads/*/complete', action: 'fail', status: 409, body: answer, count: 3 })
    await assert.rejects(rig().manager.upload('m3', input(bytes(100 * KiB))), (e: ApiError) => e.status === 409)
    assert.equal((await requests('POST', /\/complete$/)).length, 3)
  })

  test('an upload gone from the server (404) is opened afresh once in the same run', async () => {
    await rule({ method: 'POST', path: '/uploads/*/parts', action: 'fail', status: 404, body: { error: 'not_found' }, count: 1 })
    const data = bytes(100 * KiB, 10)
    const file = await rig().manager.upload('g', input(data))
    assert.equal(sha(stored(file)), sha(data))
    assert.equal((await requests('POST', /^\/uploads$/)).length, 2)
  })

  test('an unfinished upload that expires in 9 minutes is aborted and a new one opened', async () => {
    await h.control('POST', 'config', { uploadTtlSec: 540 })
    const storage = new MemoryStorage()
    const first = rig(storage, { attemptsPerPart: 1, maxConcurrency: 1 }, failing(new Set([2])))
    const data = bytes(200 * KiB, 11)
    await assert.rejects(first.manager.upload('e', input(data)))
    const oldId = first.journal.get('e')!.uploadId
    await h.clearLog()
    const file = await rig(storage).manager.upload('e', input(data))
    assert.equal(sha(stored(file)), sha(data))
    assert.equal((await requests('POST', /^\/uploads$/)).length, 1)
    assert.equal((await requests('PUT', /^\/upload-parts\//)).length, 4, 'every part went again')
    await waitFor(async () => (await requests('DELETE', new RegExp(`^/uploads/${oldId}$`))).length === 1, "the old upload's DELETE", 30_000)
  })

  test('part URLs that live only 2 seconds are still used', async () => {
    await h.control('POST', 'config', { partUrlTtlSec: 2 })
    const data = bytes(300 * KiB, 12)
    const file = await rig().manager.upload('s', input(data))
    assert.equal(sha(stored(file)), sha(data))
    assert.equal((await requests('PUT', /^\/upload-parts\//)).length, 5)
  })
})

describe('answers the uploader cannot use', () => {
  const malformed = (answer: string) => (e: unknown) => e instanceof MalformedAnswerError && e.answer === answer
  const later = new Date(Date.now() + 86_400_000).toISOString()
  const CASES: [name: string, path: string, body: unknown, answer: string][] = [
    ['an opening without its upload id', '/uploads', { partSize: 64 * KiB, partCount: 2, expiresAt: later }, 'POST /uploads'],
    ['an opening with a part size of 0', '/uploads', { uploadId: 'x', partSize: 0, partCount: 2, expiresAt: later }, 'POST /uploads'],
    ['a completion without the file id', '/uploads/*/complete', { ok: true }, 'POST /uploads/{id}/complete'],
  ]
  for (const [name, path, body, answer] of CASES) {
    test(`${name} fails the run, keeps no file, and the next run stores the file`, async () => {
      await rule({ method: 'POST', path, action: 'fail', status: 200, body, count: 1 })
      const data = bytes(100 * KiB, 11)
      const { manager, journal } = rig()
      await assert.rejects(manager.upload('m', input(data)), malformed(answer))
      assert.equal(journal.get('m')?.file, undefined)
      const file = await manager.upload('m', input(data))
      assert.equal(sha(stored(file)), sha(data))
    })
  }

  test('a simple upload answered without the file id is malformed, not a file', async () => {
    await rule({ method: 'POST', path: '/files', action: 'fail', status: 200, body: { kind: 'image' }, count: 1 })
    const uploads = createUploads(api, 'u', { storage: () => new MemoryStorage(), transport: fetchTransport(h.fetch) })
    const image = { uri: '', name: 'a.png', mime: 'image/png', kind: 'image' as const, extra: {} }
    await assert.rejects(uploads.uploadFile('c', image, new Blob([bytes(10) as Uint8Array<ArrayBuffer>])), malformed('POST /files'))
  })
})

describe('hangs and cancellation', () => {
  test('a hung part request is given up after the stall time and sent again', async () => {
    await rule({ method: 'PUT', path: '/upload-parts/*', action: 'hang', count: 1 })
    const data = bytes(200 * KiB, 13)
    const file = await rig(undefined, { stallMs: 1000 }).manager.upload('h', input(data))
    assert.equal(sha(stored(file)), sha(data))
    assert.equal((await requests('PUT', /^\/upload-parts\//)).length, 5)
  })

  test('a hung control request ends with its time-out', async () => {
    await rule({ method: 'POST', path: '/uploads/*/complete', action: 'hang', count: 1 })
    const { manager } = rig(undefined, { requestTimeoutMs: 1500 })
    await assert.rejects(manager.upload('t', input(bytes(10 * KiB))), (e: Error) => e.name === 'TimeoutError')
    const file = await manager.upload('t', input(bytes(10 * KiB)))
    assert.ok(file.fileId)
  })

  test('cancel during a part ends the run, aborts the server upload and removes the entry', async () => {
    await rule({ method: 'PUT', path: '/upload-parts/*', action: 'hang' })
    const { manager, journal } = rig()
    const seen: (number | null)[] = []
    manager.subscribe((_k, f) => seen.push(f))
    const run = manager.upload('x', input(bytes(200 * KiB)))
    await waitFor(async () => (await requests('PUT', /^\/upload-parts\//)).length > 0, 'a part PUT', 30_000)
    const uploadId = journal.get('x')!.uploadId
    await manager.cancel('x')
    await assert.rejects(run, (e: Error) => e instanceof UploadCancelled && e.message === 'cancelled')
    assert.equal(journal.get('x'), undefined)
    assert.equal((await requests('DELETE', new RegExp(`^/uploads/${uploadId}$`))).length, 1)
    assert.equal(h.server.store.uploads.has(uploadId), false)
    assert.equal(seen.at(-1), null)
  })

  test('cancel also ends a control request that hangs', async () => {
    await rule({ method: 'POST', path: '/uploads', action: 'hang', count: 1 })
    const { manager } = rig()
    const run = manager.upload('y', input(bytes(10 * KiB)))
    await waitFor(async () => (await requests('POST', /^\/uploads$/)).length > 0, "the upload's POST", 30_000)
    await manager.cancel('y')
    await assert.rejects(run, (e: Error) => e instanceof UploadCancelled)
  })

  test('retainOnly cancels the entries of other keys and keeps the named ones', async () => {
    const storage = new MemoryStorage()
    const first = rig(storage, { attemptsPerPart: 1, maxConcurrency: 1 }, failing(new Set([2])))
    await assert.rejects(first.manager.upload('keep', input(bytes(200 * KiB, 1))))
    await assert.rejects(first.manager.upload('lose', input(bytes(200 * KiB, 2))))
    const lost = first.journal.get('lose')!.uploadId
    const later = rig(storage)
    await later.manager.retainOnly(['keep'])
    assert.deepEqual(
      later.journal.all().map((e) => e.key),
      ['keep'],
    )
    assert.equal(h.server.store.uploads.has(lost), false)
  })
})

describe('uploadFile', () => {
  const file = (kind: 'file' | 'image', name = 'a.bin') => ({ uri: '', name, mime: 'application/octet-stream', kind, extra: {} })
  const uploads = () => createUploads(api, 'u', { storage: () => new MemoryStorage(), transport: fetchTransport(h.fetch) })

  const ROUTES: [string, 'file' | 'image', number, RegExp][] = [
    ['a file one byte under 5 MiB goes to /files', 'file', 5 * MiB - 1, /^\/files$/],
    ['a file of 5 MiB opens a resumable upload', 'file', 5 * MiB, /^\/uploads$/],
    ['an image of any size goes to /files', 'image', 6 * MiB, /^\/files$/],
  ]
  for (const [name, kind, size, route] of ROUTES) {
    test(name, async () => {
      const data = bytes(size, 3)
      const up = await uploads().uploadFile('c', file(kind), new Blob([data as Uint8Array<ArrayBuffer>]))
      assert.equal(sha(stored(up)), sha(data))
      const posts = (await h.log()).filter((e) => e.method === 'POST').map((e) => e.path)
      assert.ok(route.test(posts[0]!), posts.join())
    })
  }

  test('a server without resumable uploads (415) gets the simple upload', async () => {
    await rule({ method: 'POST', path: '/uploads', action: 'fail', status: 415, count: 1 })
    const data = bytes(5 * MiB, 4)
    const up = await uploads().uploadFile('c', file('file'), new Blob([data as Uint8Array<ArrayBuffer>]))
    assert.equal(sha(stored(up)), sha(data))
    assert.deepEqual(
      (await h.log()).map((e) => `${e.method} ${e.path} ${e.status}`),
      ['POST /uploads 415', 'POST /files 200'],
    )
  })

  test('a file whose data are gone fails as file_lost without reaching the server', async () => {
    const u = uploads()
    await assert.rejects(u.uploadFile('c', { ...file('file'), uri: '/home/me/a.bin' }), (e: ApiError) => e.code === 'file_lost')
    await assert.rejects(u.uploadFile('c', { ...file('image'), uri: '' }), (e: ApiError) => e.code === 'file_lost')
    assert.equal((await h.log()).length, 0)
  })

  test('sealed uploads are refused on the desktop', async () => {
    await assert.rejects(uploads().uploadSealed('c', file('file')), /end_to_end_media_phone_only/)
  })
})
