// The XHR transport in Chromium against the test server over HTTPS: a file in parts arrives intact with
// the parts' ETags read from the answers, and every way a part can fail ends in its own PartFailed.
import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, test } from 'node:test'
import { TestClient } from '../../../../testserver/src/test-client.ts'
import type { PartUrlsAnswer, UploadOpenAnswer } from '@/platform/api/contract/files'
import type { PutOutcome, UploadRun } from './entry'
import { openUploadPage, type UploadPage } from './harness'

let p: UploadPage
let api: TestClient

before(async () => {
  p = await openUploadPage()
  api = new TestClient(p.token, { baseUrl: p.h.origin, fetch: p.h.fetch })
})
after(() => p?.close())
beforeEach(() => p.h.control('DELETE', 'net/rules'))

const upload = (size: number, key: string) =>
  p.page.evaluate(
    ([origin, token, size, key]) =>
      (globalThis as unknown as { uploadPage: { upload(...a: unknown[]): Promise<UploadRun> } }).uploadPage.upload(
        origin,
        token,
        size,
        key,
      ),
    [p.h.origin, p.token, size, key] as const,
  )

const put = (url: string, size: number, how: Record<string, unknown> = {}) =>
  p.page.evaluate(
    ([url, size, how]) =>
      (globalThis as unknown as { uploadPage: { put(...a: unknown[]): Promise<PutOutcome> } }).uploadPage.put(url, size, how),
    [url, size, how] as const,
  )

describe('the XHR transport in Chromium', () => {
  test("a 12 MiB file in 4 MiB parts arrives intact, with progress and the parts' ETags", async () => {
    await p.h.control('POST', 'config', { partSize: 4 * 1024 * 1024 })
    const run = await upload(12 * 1024 * 1024, 'x1')
    const stored = p.h.server.store.files.get(run.fileId)
    assert.equal(stored?.extra.sha256, run.digest)
    assert.equal(run.etags.length, 3)
    for (const etag of run.etags) assert.match(etag, /^"[0-9a-f]{32}"$/, 'the ETag header is readable across origins')
    assert.ok(run.progressReports >= 4, `progress was reported (${run.progressReports})`)
  })

  test('each failure of a part ends in its own PartFailed', async () => {
    await p.h.control('POST', 'config', { partSize: 1024 })
    const open = await api.call<UploadOpenAnswer>('POST', '/uploads', { size: 4096, mime: 'x/y', name: 't' })
    const urls = (await api.call<PartUrlsAnswer>('POST', `/uploads/${open.uploadId}/parts`, { parts: [1, 2, 3, 4] })).parts.map(
      (u) => u.url,
    )
    const forged = urls[0]!.replace(/sig=[^&]+/, 'sig=AAAA')

    assert.deepEqual(await put(forged, 1024), { name: 'PartFailed', status: 403, message: 'http_403' })
    assert.deepEqual(await put(urls[0]!, 1024, { preAborted: true }), { name: 'PartFailed', status: 0, message: 'aborted' })
    assert.deepEqual(await put('https://127.0.0.1:1/nothing', 16), { name: 'PartFailed', status: 0, message: 'network' })

    await p.h.control('POST', 'net/rules', { method: 'PUT', path: '/upload-parts/*', action: 'hang', count: 2 })
    assert.deepEqual(await put(urls[1]!, 1024, { abortAfterMs: 300 }), { name: 'PartFailed', status: 0, message: 'aborted' })
    assert.deepEqual(await put(urls[2]!, 1024, { timeoutMs: 300 }), { name: 'PartFailed', status: 0, message: 'timeout' })
    const done = await put(urls[3]!, 1024)
    assert.ok('etag' in done && done.etag.length > 2, JSON.stringify(done))
  })
})
