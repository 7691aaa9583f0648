// The client against the real test server over HTTPS: what goes on the wire (from the server's request
// log) and what comes back.
import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, test } from 'node:test'
import { startHarness, type Harness } from '../../../../testserver/src/testing'
import { Api } from './api'
import { FileLostError } from './client'
import type { UploadedFile } from './contract/files'
import { resourcesOf, type Resources } from './resources'
import { MalformedAnswerError } from './check'
import { ApiError, BadAnswerError, InvalidIdError } from './errors'

let h: Harness
let api: Api
let me: { userId: string; token: string }
let chatId: string

before(async () => {
  h = await startHarness()
  me = await h.user('Ana')
  const peer = await h.user('Bo')
  api = new Api(me.token, { baseUrl: h.origin, fetch: h.fetch })
  chatId = (await resourcesOf(api).chats.direct(peer.userId)).chatId
})
after(() => h.close())
beforeEach(() => h.clearLog())

async function only() {
  const log = await h.log()
  assert.equal(log.length, 1, `one request expected, got ${log.map((e) => `${e.method} ${e.path}`).join(', ')}`)
  return log[0]!
}

describe('call: headers and bodies', () => {
  test('a GET sends the token and no content type or body', async () => {
    await api.call('GET', '/me')
    const req = await only()
    assert.equal(req.headers.authorization, `Bearer ${me.token}`)
    assert.equal(req.headers['content-type'], undefined)
    assert.equal(req.bodySize, 0)
  })

  test('a POST of {} sends "{}" as JSON', async () => {
    await resourcesOf(api)
      .invites.makeInvite(chatId)
      .catch(() => {}) // a direct chat has no links: the request is what counts
    const req = await only()
    assert.equal(req.method, 'POST')
    assert.equal(req.headers['content-type'], 'application/json')
    assert.equal(req.body, '{}')
  })

  test('without a token there is no authorization header', async () => {
    const anon = new Api(null, { baseUrl: h.origin, fetch: h.fetch })
    await assert.rejects(resourcesOf(anon).me.profile(), (e: ApiError) => e.status === 401 && e.code === 'unauthorized')
    assert.equal((await only()).headers.authorization, undefined)
  })

  test('callWithoutSession drops the token of a signed-in client', async () => {
    await api.callWithoutSession('POST', '/chats/x/read', { seq: 1 }).catch(() => {})
    const req = await only()
    assert.equal(req.headers.authorization, undefined)
    assert.equal(req.body, '{"seq":1}')
    assert.equal(api.token, me.token)
  })

  test('resources send their members, optional ones only when given', async () => {
    const r = resourcesOf(api)
    const origin = { chatId, messageId: 'm-9' }
    await r.messages.forward(chatId, 'hi', 'c-1', origin).catch(() => {})
    await r.messages.repostFile(chatId, 'f-1', 'c-2', undefined, origin).catch(() => {})
    await r.messages.repostFile(chatId, 'f-1', 'c-3', 'caption', origin).catch(() => {})
    await r.auth.verifyOtp('+9647701234567', '123456', 'r-1', { name: 'é'.repeat(70), platform: 'linux' }).catch(() => {})
    const bodies = (await h.log()).map((e) => JSON.parse(e.body ?? 'null'))
    assert.deepEqual(bodies[0], { body: 'hi', clientId: 'c-1', forwardOf: origin })
    assert.deepEqual(bodies[1], { fileId: 'f-1', clientId: 'c-2', forwardOf: origin })
    assert.deepEqual(bodies[2], { fileId: 'f-1', clientId: 'c-3', body: 'caption', forwardOf: origin })
    assert.equal(Array.from(bodies[3].device as string).length, 64)
    assert.equal('invite' in bodies[3], false)
  })
})

describe('paths: every variable segment is encoded, unsafe ids never leave', () => {
  const CASES: [name: string, run: (r: Resources) => Promise<unknown>, path: string][] = [
    ['enc-1 space and percent', (r) => r.messages.markRead('a b%', 3), '/chats/a%20b%25/read'],
    ['enc-2 query chars', (r) => r.members.members('x?y#z'), '/chats/x%3Fy%23z/members'],
    ['enc-3 token with slash', (r) => r.invites.previewInvite('ab/../c?d'), '/invites/ab%2F..%2Fc%3Fd'],
    ['enc-4 handle', (r) => r.channels.join('news/1'), '/channels/news%2F1/join'],
    ['qry-1 messages without before', (r) => r.messages.list('c1'), '/chats/c1/messages'],
    ['qry-2 messages before 0', (r) => r.messages.list('c1', 0), '/chats/c1/messages?before=0'],
    ['qry-3 reads without seqs', (r) => r.reads.seenCounts('c1', []), '/chats/c1/reads'],
    ['qry-4 reads with seqs', (r) => r.reads.seenCounts('c1', [4, 7]), '/chats/c1/reads?seqs=4,7'],
    ['qry-5 directory', (r) => r.spaces.directory('a&b=c'), '/directory?q=a%26b%3Dc'],
    ['qry-6 channels none', (r) => r.channels.verified({ q: '', offset: 0 }), '/channels/verified'],
    [
      'qry-7 channels some',
      (r) => r.channels.verified({ category: 'news&x', offset: 20 }),
      '/channels/verified?category=news%26x&offset=20',
    ],
    ['qry-8 admin open reports', (r) => r.moderation.openReports(), '/admin/reports?status=open'],
    ['qry-9 admin phone', (r) => r.moderation.findUsers('+964 77'), '/admin/users?phone=%2B964%2077'],
  ]
  for (const [name, run, path] of CASES) {
    test(name, async () => {
      await run(resourcesOf(api)).catch(() => {})
      assert.equal((await only()).path, path)
    })
  }

  const REFUSED: [name: string, run: (a: Api) => Promise<unknown>][] = [
    ['bad-1 id with slash climbing out', (a) => resourcesOf(a).messages.markRead('../../admin/users/u1/ban?', 1)],
    ['bad-2 dot-dot id', (a) => resourcesOf(a).members.members('..')],
    ['bad-3 empty id', (a) => resourcesOf(a).chats.leave('')],
    ['bad-4 dot-dot token', (a) => resourcesOf(a).invites.joinInvite('..')],
    ['bad-5 fractional seq', (a) => resourcesOf(a).reads.notSeen('c1', 1.5)],
    ['bad-6 negative before', (a) => resourcesOf(a).messages.list('c1', -1)],
    ['bad-7 path without slash', (a) => a.call('GET', 'me')],
  ]
  for (const [name, run] of REFUSED) {
    test(name, async () => {
      await assert.rejects(run(api), (e: unknown) => e instanceof InvalidIdError && e.status === 400 && e.code === 'invalid_id')
      assert.deepEqual(await h.log(), [])
    })
  }
})

describe('answers and ApiError', () => {
  test('a 409 with a JSON error gives its code and the whole body as detail', async () => {
    const answer = { error: 'stale_epoch', epoch: 7 }
    await h.control('POST', 'net/rules', { action: 'fail', path: '/mls/chats/c1/commits', status: 409, body: answer, count: 1 })
    const err = await api.call('POST', '/mls/chats/c1/commits', { epoch: 6 }).catch((e: unknown) => e)
    assert.ok(err instanceof ApiError)
    assert.equal(err.status, 409)
    assert.equal(err.code, 'stale_epoch')
    assert.equal(err.message, 'stale_epoch')
    assert.deepEqual(err.detail, answer)
  })

  test('a 500 with an HTML page gives code "error" and an empty detail', async () => {
    await h.control('POST', 'net/rules', { action: 'fail', path: '/chats', status: 500, body: '<html>oops</html>', count: 1 })
    await assert.rejects(
      resourcesOf(api).chats.list(),
      (e: ApiError) => e instanceof ApiError && e.status === 500 && e.code === 'error' && Object.keys(e.detail).length === 0,
    )
  })

  test('a 2xx that is not JSON is not taken as delivered', async () => {
    await h.control('POST', 'net/rules', {
      action: 'fail',
      path: `/chats/${chatId}/messages`,
      status: 200,
      body: '<html>Sign in to the Wi-Fi</html>',
      count: 1,
    })
    const { messages } = resourcesOf(api)
    const post = { body: 'lost?', clientId: 'c-portal' }
    const err = await messages.send(chatId, post).catch((e: unknown) => e)
    assert.ok(err instanceof BadAnswerError, String(err))
    assert.ok(!(err instanceof ApiError), 'must not look like a refusal by the server')
    // the retry gets through and the message exists exactly once
    const sent = await messages.send(chatId, post)
    const again = await messages.send(chatId, post)
    assert.equal(again.id, sent.id)
  })

  test('an empty 2xx reads as {}', async () => {
    await h.control('POST', 'net/rules', { action: 'fail', path: '/me', status: 204, body: '', count: 1 })
    assert.deepEqual(await api.call('GET', '/me'), {})
  })

  test("a failure below HTTP is the platform's error, not ApiError", async () => {
    const down = new Api(me.token, { baseUrl: 'https://127.0.0.1:1', fetch: h.fetch })
    await assert.rejects(resourcesOf(down).me.profile(), (e: unknown) => e instanceof TypeError)
  })
})

describe('files', () => {
  const bytes = new Uint8Array([0, 1, 2, 250, 255])

  test('postFile sends kind, the given extras, then the file, with only the token header', async () => {
    const file = { uri: '', name: 'pic.png', mime: 'image/png', blob: new Blob([bytes]) }
    const answer = await api.postFile<UploadedFile>('/files', file, 'image', { width: 640, durationMs: undefined, preview: 'abc' })
    const req = await only()
    assert.equal(req.path, '/files')
    assert.equal(req.headers.authorization, `Bearer ${me.token}`)
    assert.match(String(req.headers['content-type']), /^multipart\/form-data; boundary=/)
    assert.deepEqual(
      req.parts?.map((p) => [p.name, p.text ?? p.filename, p.contentType ?? null]),
      [
        ['kind', 'image', null],
        ['width', '640', null],
        ['preview', 'abc', null],
        ['file', 'pic.png', 'image/png'],
      ],
    )
    const res = await h.fetch(api.fileUrl(answer.fileId), { headers: { authorization: `Bearer ${me.token}` } })
    assert.deepEqual(new Uint8Array(await res.arrayBuffer()), bytes)
  })

  test("an empty mime falls back to the data's own type; a blob: address is read", async () => {
    const blob = new Blob([bytes], { type: 'audio/webm' })
    const fetchBlob: typeof fetch = async (input, init) => (String(input).startsWith('blob:') ? new Response(blob) : h.fetch(input, init))
    const local = new Api(me.token, { baseUrl: h.origin, fetch: fetchBlob })
    await local.postFile('/files', { uri: 'blob:webshell://localhost/1', name: 'v.webm', mime: '' }, 'voice')
    const file = (await only()).parts?.at(-1)
    assert.equal(file?.contentType, 'audio/webm')
    assert.equal(file?.size, bytes.length)
  })

  test('a file the page cannot read is refused, not sent as text', async () => {
    await assert.rejects(
      api.postFile('/files', { uri: 'file:///tmp/x.pdf', name: 'x.pdf', mime: 'application/pdf' }, 'file'),
      FileLostError,
    )
    assert.deepEqual(await h.log(), [])
  })

  test('a refused post is an ApiError without detail', async () => {
    await h.control('POST', 'net/rules', { action: 'fail', path: '/files', status: 413, body: { error: 'too_large', limit: 5 }, count: 1 })
    const err = await api.postFile('/files', { uri: '', name: 'a', mime: 'text/plain', blob: new Blob(['a']) }, 'file').catch((e) => e)
    assert.ok(err instanceof ApiError)
    assert.equal(err.code, 'too_large')
    assert.deepEqual(err.detail, {})
  })

  test('file addresses are plain URLs with an encoded id', () => {
    assert.equal(api.fileUrl('f 1'), `${h.origin}/files/f%201`)
    assert.throws(() => api.fileUrl('..'), InvalidIdError)
  })
})

describe('the sticker catalogue', () => {
  test('is fetched without our headers even when signed in', async () => {
    const catalog = await resourcesOf(api).stickers.catalog()
    assert.ok(catalog.packs.length > 0)
    const req = await only()
    assert.equal(req.headers.authorization, undefined)
    assert.equal(req.headers['content-type'], undefined)
  })

  test('a refusal is ApiError with code "error" whatever the body says', async () => {
    await h.control('POST', 'net/rules', { action: 'fail', path: '/stickers', status: 503, body: { error: 'down' }, count: 1 })
    await assert.rejects(api.stickerCatalog(), (e: ApiError) => e.status === 503 && e.code === 'error')
  })

  test('an answer without a list of packs is malformed_answer', async () => {
    const answers: [body: unknown, at: string][] = [
      [{ packs: { a: 1 } }, 'packs'],
      [{ packs: null }, 'packs'],
      [[], ''],
    ]
    for (const [body, at] of answers) {
      await h.control('POST', 'net/rules', { action: 'fail', path: '/stickers', status: 200, body, count: 1 })
      await assert.rejects(
        resourcesOf(api).stickers.catalog(),
        (e: unknown) => e instanceof MalformedAnswerError && e.answer === 'GET /stickers' && e.at === at,
        JSON.stringify(body),
      )
    }
  })
})

describe('a session through the resources', () => {
  test('sign in by code, post, list and read', async () => {
    const fresh = new Api(null, { baseUrl: h.origin, fetch: h.fetch })
    const theirs = resourcesOf(fresh)
    const mine = resourcesOf(api)
    const otp = await theirs.auth.requestOtp('0770 555 1234')
    assert.equal(otp.phone, '+9647705551234')
    await assert.rejects(
      theirs.auth.verifyOtp(otp.phone, '000000x', otp.requestId, { name: 'Desk', platform: 'linux' }),
      (e: ApiError) => e.code === 'bad_code',
    )
    const session = await theirs.auth.verifyOtp(otp.phone, otp.devCode!, otp.requestId, { name: 'Desk', platform: 'linux' })
    fresh.token = session.token
    assert.equal((await theirs.me.profile()).id, session.userId)
    const { chatId: chat } = await theirs.chats.direct(me.userId)
    const m = await theirs.messages.send(chat, { body: 'salam', clientId: 'k-1' })
    assert.equal(m.seq, 1)
    const list = await mine.messages.list(chat)
    assert.deepEqual(
      list.map((x) => x.body),
      ['salam'],
    )
    await mine.messages.markRead(chat, m.seq)
    const listed = (await theirs.chats.list()).find((c) => c.id === chat)
    assert.equal(listed?.peerReadSeq, 1)
  })
})
