// The server's own conventions: start-up line, CORS, auth, sign-in codes, access to chats and files,
// resumable uploads, and the control prefix.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync } from 'node:fs'
import { createInterface } from 'node:readline'
import { after, before, describe, test } from 'node:test'
import { fileURLToPath } from 'node:url'
import { TestClient } from '../src/test-client.ts'
import type { PartUrlsAnswer, UploadedFile, UploadOpenAnswer } from '../../app/src/platform/api/contract/files.ts'
import { ApiError } from '../../app/src/platform/api/errors.ts'
import { startHarness, type Harness } from '../src/testing.ts'
import { waitFor } from '../../tests/support/wait.mjs'

let h: Harness
let clock = Date.parse('2030-01-01T00:00:00Z')
before(async () => {
  h = await startHarness({ now: () => clock, config: { partSize: 4 } })
})
after(() => h.close())

const apiOf = (token: string | null) => new TestClient(token, { baseUrl: h.origin, fetch: h.fetch })
const raw = (path: string, init: RequestInit = {}) => h.fetch(h.origin + path, init)

test('npm start prints the origin first and the certificate second', async () => {
  const root = fileURLToPath(new URL('..', import.meta.url))
  const child = spawn(process.execPath, ['--import', 'tsx', 'src/main.ts'], {
    cwd: root,
    env: { ...process.env, PORT: '0' },
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  try {
    const lines = createInterface({ input: child.stdout! })[Symbol.asyncIterator]()
    const first = (await lines.next()).value as string
    const second = (await lines.next()).value as string
    assert.match(first, /^https:\/\/127\.0\.0\.1:\d+$/)
    const certPath = second.replace(/^certificate: /, '')
    assert.ok(existsSync(certPath), second)
  } finally {
    child.kill('SIGTERM')
  }
})

describe('cors', () => {
  const CASES: [name: string, origin: string, allowed: boolean][] = [
    ['cors-1 app scheme', 'webshell://localhost', true],
    ['cors-2 dev server', 'http://localhost:8081', true],
    ['cors-3 stranger', 'https://evil.example', false],
  ]
  for (const [name, origin, allowed] of CASES) {
    test(name, async () => {
      const pre = await raw('/uploads', {
        method: 'OPTIONS',
        headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': 'authorization,content-type' },
      })
      assert.equal(pre.status, allowed ? 204 : 403)
      assert.equal(pre.headers.get('access-control-allow-origin'), allowed ? origin : null)
      if (allowed) assert.match(pre.headers.get('access-control-allow-headers') ?? '', /authorization.*content-type/)
      const get = await raw('/stickers', { headers: { origin } })
      assert.equal(get.headers.get('access-control-allow-origin'), allowed ? origin : null)
      assert.equal(get.headers.get('access-control-expose-headers'), allowed ? 'etag' : null)
    })
  }
})

describe('sign-in and access', () => {
  test('every route but sign-in and stickers wants a token', async () => {
    for (const path of ['/me', '/chats', '/files/x', '/uploads']) {
      const res = await raw(path, { method: path === '/uploads' ? 'POST' : 'GET' })
      assert.equal(res.status, 401, path)
      assert.deepEqual(await res.json(), { error: 'unauthorized' })
    }
  })

  test('a bad number and a wrong code are refused; five wrong codes kill the request', async () => {
    const api = apiOf(null)
    await assert.rejects(api.requestOtp('12345'), (e: ApiError) => e.status === 400 && e.code === 'bad_phone')
    const otp = await api.requestOtp('+964 750 000 0001')
    const device = { name: 'd', platform: 'linux' }
    for (let i = 0; i < 5; i++) {
      await assert.rejects(api.verifyOtp(otp.phone, '999999x', otp.requestId, device), (e: ApiError) => e.code === 'bad_code')
    }
    await assert.rejects(api.verifyOtp(otp.phone, otp.devCode!, otp.requestId, device), (e: ApiError) => e.code === 'bad_code')
  })

  test('chats, messages and files are visible to members only', async () => {
    const [a, b, c] = [await h.user(), await h.user(), await h.user()]
    const [apiA, apiB, apiC] = [apiOf(a.token), apiOf(b.token), apiOf(c.token)]
    const chat = await apiA.direct(b.userId)
    const up = await apiA.postFile<UploadedFile>('/files', { uri: '', name: 'n.txt', mime: 'text/plain', blob: new Blob(['note']) }, 'file')
    const fileGet = (token: string) => raw(`/files/${up.fileId}`, { headers: { authorization: `Bearer ${token}` } })
    assert.equal((await fileGet(b.token)).status, 404, 'not yet shared')
    await apiA.sendFile(chat.id, up.fileId, 'k1', 'see this')
    assert.equal(await (await fileGet(b.token)).text(), 'note')
    assert.equal((await fileGet(c.token)).status, 404)
    await assert.rejects(apiC.messages(chat.id), (e: ApiError) => e.status === 404)
    await assert.rejects(apiC.sendFile(chat.id, up.fileId, 'k2'), (e: ApiError) => e.status === 404)
    await assert.rejects(apiB.sendFile(chat.id, '00000000-0000-0000-0000-000000000000', 'k3'), (e: ApiError) => e.status === 404)
    const [m] = await apiB.messages(chat.id)
    assert.equal(m?.attachment?.fileId, up.fileId)
    assert.equal(m?.body, 'see this')
  })
})

describe('resumable uploads', () => {
  const data = Buffer.from('0123456789') // parts of 4, 4 and 2 bytes
  const sha = createHash('sha256').update(data).digest('hex')

  async function open(api: TestClient) {
    const u = await api.call<UploadOpenAnswer>('POST', '/uploads', { size: data.length, mime: 'application/pdf', name: 'doc.pdf' })
    assert.deepEqual([u.partSize, u.partCount], [4, 3])
    const urls = await api.call<PartUrlsAnswer>('POST', `/uploads/${u.uploadId}/parts`, { parts: [1, 2, 3] })
    return { u, urls: new Map(urls.parts.map((p) => [p.partNumber, p.url])), ttl: urls.expiresInSec }
  }
  const put = (url: string, body: Buffer) => h.fetch(url, { method: 'PUT', body: new Uint8Array(body) })

  test('parts with ETags, a completion that names the missing part, then the file', async () => {
    const me = await h.user()
    const api = apiOf(me.token)
    const { u, urls } = await open(api)
    for (const n of [1, 3]) {
      const res = await put(urls.get(n)!, data.subarray((n - 1) * 4, n * 4))
      assert.equal(res.status, 200)
      assert.match(res.headers.get('etag') ?? '', /^"[0-9a-f]{32}"$/)
    }
    const err = await api.call<UploadedFile>('POST', `/uploads/${u.uploadId}/complete`).catch((e) => e)
    assert.ok(err instanceof ApiError && err.status === 409)
    assert.deepEqual(err.detail.missing, [2])
    assert.equal((await put(urls.get(2)!, Buffer.from('45'))).status, 400, 'wrong part length')
    assert.equal((await put(urls.get(2)!, data.subarray(4, 8))).status, 200)
    const file = await api.call<UploadedFile>('POST', `/uploads/${u.uploadId}/complete`)
    assert.equal(file.sha256, sha)
    assert.deepEqual(
      await api.call<UploadedFile>('POST', `/uploads/${u.uploadId}/complete`),
      file,
      'completing again answers the same file',
    )
    const bytes = await raw(`/files/${file.fileId}`, { headers: { authorization: `Bearer ${me.token}` } })
    assert.deepEqual(Buffer.from(await bytes.arrayBuffer()), data)
  })

  describe('a part written more than once: the file holds the bytes of the ETag the server kept', () => {
    const other = (n: number) => Buffer.from('abcdefghij').subarray((n - 1) * 4, n * 4)
    const md5 = (b: Buffer) => `"${createHash('md5').update(b).digest('hex')}"`
    const download = async (token: string, fileId: string) =>
      Buffer.from(await (await raw(`/files/${fileId}`, { headers: { authorization: `Bearer ${token}` } })).arrayBuffer())

    test('parts sent again, with other bytes or without a length, after the parts before them were hashed', async () => {
      const me = await h.user()
      const api = apiOf(me.token)
      const { u, urls } = await open(api)
      for (const n of [1, 2, 3]) await put(urls.get(n)!, data.subarray((n - 1) * 4, n * 4))
      const again = await put(urls.get(1)!, other(1))
      assert.equal(again.headers.get('etag'), md5(other(1)))
      // Part 3 once more, as a stream without a length given beforehand: the same bytes, the same ETag.
      const stream = new ReadableStream({
        start(c) {
          c.enqueue(new Uint8Array(data.subarray(8)))
          c.close()
        },
      })
      const streamed = await h.fetch(urls.get(3)!, { method: 'PUT', body: stream, duplex: 'half' } as RequestInit)
      assert.equal(streamed.headers.get('etag'), md5(data.subarray(8)))
      const want = Buffer.concat([other(1), data.subarray(4)])
      const file = await api.call<UploadedFile>('POST', `/uploads/${u.uploadId}/complete`)
      assert.equal(file.sha256, createHash('sha256').update(want).digest('hex'))
      assert.deepEqual(await download(me.token, file.fileId), want)
    })

    test('a refused second sending leaves the confirmed part as it was', async () => {
      const me = await h.user()
      const api = apiOf(me.token)
      const { u, urls } = await open(api)
      await put(urls.get(2)!, data.subarray(4, 8))
      await h.control('POST', 'net/rules', { method: 'PUT', path: '/upload-parts/*', action: 'fail', count: 1 })
      assert.equal((await put(urls.get(2)!, other(2))).status, 500)
      for (const n of [1, 3]) await put(urls.get(n)!, data.subarray((n - 1) * 4, n * 4))
      const file = await api.call<UploadedFile>('POST', `/uploads/${u.uploadId}/complete`)
      assert.equal(file.sha256, sha)
      assert.deepEqual(await download(me.token, file.fileId), data)
    })

    test('two sendings of one part that overlap: the one answered last wins, bytes and ETag alike', async () => {
      const me = await h.user()
      const api = apiOf(me.token)
      const { u, urls } = await open(api)
      await h.clearLog()
      // The first sending arrives whole and then waits; the second goes through meanwhile.
      await h.control('POST', 'net/rules', { method: 'PUT', path: '/upload-parts/*', action: 'delay', ms: 3000, count: 1 })
      const answered: Buffer[] = []
      const send = (body: Buffer) => put(urls.get(2)!, body).then((res) => (answered.push(body), res))
      const first = send(other(2))
      await waitFor(async () => (await h.log()).some((e) => e.method === 'PUT'), 'the first sending at the server')
      await send(data.subarray(4, 8))
      await first
      assert.deepEqual(answered[0], data.subarray(4, 8), 'the delayed sending is answered last')
      for (const n of [1, 3]) await put(urls.get(n)!, data.subarray((n - 1) * 4, n * 4))
      const want = Buffer.concat([data.subarray(0, 4), answered[1]!, data.subarray(8)])
      const file = await api.call<UploadedFile>('POST', `/uploads/${u.uploadId}/complete`)
      assert.equal(file.sha256, createHash('sha256').update(want).digest('hex'))
      assert.deepEqual(await download(me.token, file.fileId), want)
    })
  })

  test('a part URL that was altered or has expired is refused with 403', async () => {
    const api = apiOf((await h.user()).token)
    const { urls, ttl } = await open(api)
    const url = urls.get(1)!
    assert.equal((await put(url.replace('/1?', '/2?'), data.subarray(0, 4))).status, 403)
    // Another first character of the signature, whatever it was.
    const altered = url.replace(/sig=(.)/, (_, c: string) => `sig=${c === 'A' ? 'B' : 'A'}`)
    assert.notEqual(altered, url)
    assert.equal((await put(altered, data.subarray(0, 4))).status, 403)
    clock += ttl * 1000
    assert.equal((await put(url, data.subarray(0, 4))).status, 403)
  })

  test("another user's upload does not exist for them; an aborted one is gone", async () => {
    const api = apiOf((await h.user()).token)
    const other = apiOf((await h.user()).token)
    const { u } = await open(api)
    await assert.rejects(other.call<UploadedFile>('POST', `/uploads/${u.uploadId}/complete`), (e: ApiError) => e.status === 404)
    await api.call('DELETE', `/uploads/${u.uploadId}`)
    await assert.rejects(
      api.call<PartUrlsAnswer>('POST', `/uploads/${u.uploadId}/parts`, { parts: [1] }),
      (e: ApiError) => e.status === 404,
    )
  })

  test('more than 10 part numbers at once, or a number out of range, is a bad request', async () => {
    const api = apiOf((await h.user()).token)
    const u = await api.call<UploadOpenAnswer>('POST', '/uploads', { size: 100, mime: 'x/y', name: 'big' })
    await assert.rejects(
      api.call<PartUrlsAnswer>('POST', `/uploads/${u.uploadId}/parts`, { parts: [...Array(11).keys()].map((i) => i + 1) }),
      (e: ApiError) => e.status === 400,
    )
    await assert.rejects(
      api.call<PartUrlsAnswer>('POST', `/uploads/${u.uploadId}/parts`, { parts: [0] }),
      (e: ApiError) => e.status === 400,
    )
  })
})

describe('control prefix', () => {
  test('an injected failure hits the next N requests of its path only, and the log shows it', async () => {
    const api = apiOf((await h.user()).token)
    await h.clearLog()
    await h.control('POST', 'net/rules', { action: 'fail', method: 'GET', path: '/chats', status: 503, count: 2 })
    await assert.rejects(api.chats(), (e: ApiError) => e.status === 503 && e.code === 'injected')
    await api.me()
    await assert.rejects(api.chats(), (e: ApiError) => e.status === 503)
    assert.deepEqual(await api.chats(), [])
    const log = await h.log()
    assert.deepEqual(
      log.map((e) => [e.method, e.path, e.status]),
      [
        ['GET', '/chats', 503],
        ['GET', '/me', 200],
        ['GET', '/chats', 503],
        ['GET', '/chats', 200],
      ],
    )
  })

  test('the server answers sent messages once per client id', async () => {
    const a = await h.user()
    const b = await h.user()
    const api = apiOf(a.token)
    const chat = await api.direct(b.userId)
    const first = await api.send(chat.id, 'once', 'same-id')
    const second = await api.send(chat.id, 'once', 'same-id')
    assert.equal(second.id, first.id)
    assert.equal((await api.messages(chat.id)).length, 1)
  })
})
