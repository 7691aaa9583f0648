// The link server client against a scripted fetch (what goes on the wire, how answers become errors,
// which failures are retried), and the tables of the local-network check and the failure texts.

import assert from 'node:assert/strict'
import { describe, test } from 'node:test'

import { linkErrorKey, platformKey } from './error-key'
import { LinkGoneError, LinkHttpError, LinkProtocolError, LinkTimeoutError } from './errors'
import { checkLanUrl, lanSink } from './lan'
import { CHUNK_TIMEOUT_MS, httpLinkServer, LONG_POLL_TIMEOUT_MS, REQUEST_TIMEOUT_MS } from './server'
import { LINK_WAIT_SECONDS } from '@/platform/api/contract/link'

interface Sent {
  method: string
  url: string
  headers: Record<string, string>
  body: unknown
}

/** A fetch that records each request and answers from `answers` in turn (a function throws or answers). */
function scripted(answers: ((init: RequestInit) => Response | Promise<Response>)[]) {
  const sent: Sent[] = []
  const fetch = (async (url: string, init: RequestInit = {}) => {
    sent.push({
      method: init.method ?? 'GET',
      url,
      headers: { ...(init.headers as Record<string, string>) },
      body: init.body,
    })
    const next = answers.shift()
    if (!next) throw new Error('no more answers')
    return next(init)
  }) as unknown as typeof globalThis.fetch
  return { sent, fetch }
}

const json = (status: number, value: unknown) => () =>
  new Response(JSON.stringify(value), { status, headers: { 'content-type': 'application/json' } })
const text = (status: number, body: string) => () => new Response(body, { status })
const dropped = () => {
  throw new TypeError('fetch failed')
}

/** A connection that went quiet: no answer until the request is abandoned. */
const silent = (init: RequestInit) =>
  new Promise<Response>((_, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))))

function client(answers: ((init: RequestInit) => Response | Promise<Response>)[], token: string | null = 'tok') {
  const s = scripted(answers)
  const sleeps: number[] = []
  /** Time limits set, by length; each runs out when the test says so. */
  const limits: { ms: number; fire: () => void }[] = []
  const server = httpLinkServer({
    baseUrl: 'https://srv',
    sessionToken: () => token,
    fetch: s.fetch,
    sleep: async (ms) => {
      sleeps.push(ms)
    },
    timer: (fire, ms) => {
      const entry = { ms, fire }
      limits.push(entry)
      return () => {
        const at = limits.indexOf(entry)
        if (at >= 0) limits.splice(at, 1)
      }
    },
  })
  return { server, sent: s.sent, sleeps, limits }
}

describe('link server client', () => {
  test('requests: paths with the link id encoded, the long-poll wait, authorization and bodies', async () => {
    const { server, sent } = client([
      json(200, { linkId: 'l', pollToken: 'p', expiresAt: 5 }),
      json(200, { status: 'pending' }),
      json(200, {}),
      json(200, { joinRequest: '' }),
      json(200, {}),
      json(200, { manifest: null }),
      () => new Response(new Uint8Array([9, 8])),
      json(200, {}),
    ])
    assert.deepEqual(await server.start('KEY', 'Desk', 'windows'), { linkId: 'l', pollToken: 'p', expiresAt: 5 })
    await server.poll('a/b c', 'PT')
    await server.approve('id1', 'SEALED')
    assert.equal(await server.waitJoinRequest('id1'), '')
    await server.sendJoinRequest('id1', 'JR', 'newtok')
    assert.equal(await server.waitHistory('id1', 'newtok'), null)
    assert.deepEqual(await server.getChunk('id1', 3, 'newtok'), new Uint8Array([9, 8]))
    await server.putChunk('id1', 0, new Uint8Array([1]))
    const rows = sent.map((s) => [s.method, s.url, s.headers.authorization ?? null, s.headers['content-type'] ?? null])
    assert.deepEqual(rows, [
      ['POST', 'https://srv/devices/links', null, 'application/json'],
      ['GET', 'https://srv/devices/links/a%2Fb%20c?wait=25', 'Link PT', null],
      ['POST', 'https://srv/devices/links/id1/approve', 'Bearer tok', 'application/json'],
      ['GET', 'https://srv/devices/links/id1/join?wait=25', 'Bearer tok', null],
      ['PUT', 'https://srv/devices/links/id1/join', 'Bearer newtok', 'application/json'],
      ['GET', 'https://srv/devices/links/id1/history?wait=25', 'Bearer newtok', null],
      ['GET', 'https://srv/devices/links/id1/history/3', 'Bearer newtok', null],
      ['PUT', 'https://srv/devices/links/id1/history/0', 'Bearer tok', 'application/octet-stream'],
    ])
    assert.equal(sent[0]!.body, JSON.stringify({ publicKey: 'KEY', name: 'Desk', platform: 'windows' }))
    assert.equal(sent[2]!.body, JSON.stringify({ approval: 'SEALED' }))
  })

  test('a signed-in operation without a token fails before any request', async () => {
    const { server, sent } = client([], null)
    for (const call of [() => server.details('id1'), () => server.approve('id1', 'x'), () => server.refuse('id1')]) {
      await assert.rejects(call(), (e) => e instanceof LinkHttpError && e.status === 401 && e.code === 'unauthorized')
    }
    assert.equal(sent.length, 0)
  })

  const ANSWERS: [name: string, answer: () => Response, check: (e: unknown) => boolean][] = [
    ['404 link_refused', json(404, { error: 'link_refused' }), (e) => e instanceof LinkGoneError && e.reason === 'refused'],
    ['410 link_used', json(410, { error: 'link_used' }), (e) => e instanceof LinkGoneError && e.reason === 'used'],
    ['410 other code', json(410, { error: 'expired' }), (e) => e instanceof LinkGoneError && e.reason === 'expired'],
    ['404 unreadable body', text(404, '<html>'), (e) => e instanceof LinkGoneError && e.reason === 'expired'],
    [
      '429',
      json(429, { error: 'rate_limited' }),
      (e) => e instanceof LinkHttpError && e.status === 429 && e.message === '429 rate_limited',
    ],
    ['500 without a code', text(500, 'oops'), (e) => e instanceof LinkHttpError && e.code === 'error'],
  ]
  for (const [name, answer, check] of ANSWERS) {
    test(`answer ${name}`, async () => {
      await assert.rejects(client([answer]).server.details('id1'), check)
    })
  }

  test('chunk transfers: a dropped connection is retried after 1, 2 and 4 s; the fourth failure ends it', async () => {
    const ok = client([dropped, dropped, json(200, {})])
    await ok.server.putChunk('id1', 0, new Uint8Array(1))
    assert.deepEqual(ok.sleeps, [1000, 2000])
    const failing = client([dropped, dropped, dropped, dropped, json(200, {})])
    await assert.rejects(failing.server.getChunk('id1', 0, 't'), TypeError)
    assert.deepEqual(failing.sleeps, [1000, 2000, 4000])
    assert.equal(failing.sent.length, 4)
  })

  test('chunk transfers: an answer of the server is never retried', async () => {
    for (const answer of [json(500, { error: 'error' }), json(410, { error: 'expired' })]) {
      const c = client([answer, json(200, {})])
      await assert.rejects(c.server.putChunk('id1', 0, new Uint8Array(1)))
      assert.equal(c.sent.length, 1)
    }
  })

  test('a request without an answer ends at its time limit: a long poll after its wait and a margin, others sooner; a chunk is tried again', async () => {
    const poll = client([silent])
    const polled = poll.server.poll('id1', 'p')
    await new Promise((r) => setImmediate(r))
    assert.deepEqual(
      poll.limits.map((l) => l.ms),
      [LONG_POLL_TIMEOUT_MS],
    )
    assert.ok(LONG_POLL_TIMEOUT_MS > LINK_WAIT_SECONDS * 1000)
    poll.limits[0]!.fire()
    await assert.rejects(polled, (e) => e instanceof LinkTimeoutError)

    const start = client([silent])
    const started = start.server.start('k', 'n', 'windows')
    await new Promise((r) => setImmediate(r))
    assert.deepEqual(
      start.limits.map((l) => l.ms),
      [REQUEST_TIMEOUT_MS],
    )
    start.limits[0]!.fire()
    await assert.rejects(started, (e) => e instanceof LinkTimeoutError)

    const chunk = client([silent, () => new Response(new Uint8Array([7]))])
    const got = chunk.server.getChunk('id1', 0, 't')
    await new Promise((r) => setImmediate(r))
    assert.deepEqual(
      chunk.limits.map((l) => l.ms),
      [CHUNK_TIMEOUT_MS],
    )
    chunk.limits[0]!.fire()
    assert.deepEqual([...(await got)], [7])
    assert.deepEqual(chunk.sleeps, [1000], 'retried like a dropped connection')
    assert.deepEqual(chunk.limits, [], 'no limit left running')
  })

  test('an aborted transfer is not retried', async () => {
    const controller = new AbortController()
    // The connection drops as the run is aborted.
    const abortedWhileSending = () => {
      controller.abort(new Error('left'))
      return dropped()
    }
    const c = client([abortedWhileSending, json(200, {})])
    await assert.rejects(c.server.getChunk('id1', 0, 't', controller.signal), /left/)
    assert.equal(c.sent.length, 1)
  })
})

describe('checkLanUrl', () => {
  const TOKEN = 'abcdefghijklmnop'
  const CASES: [name: string, url: string, ok: boolean][] = [
    ['lan-1 10/8', `http://10.0.0.1:8080/${TOKEN}`, true],
    ['lan-2 172.16/12 low', `http://172.16.0.1:1/${TOKEN}`, true],
    ['lan-3 172.16/12 high', `http://172.31.255.255:65535/${TOKEN}`, true],
    ['lan-4 192.168/16', `http://192.168.1.20:5000/${'x'.repeat(64)}`, true],
    ['lan-5 172.32 is public', `http://172.32.0.1:80/${TOKEN}`, false],
    ['lan-6 172.15 is public', `http://172.15.0.1:80/${TOKEN}`, false],
    ['lan-7 public address', `http://8.8.8.8:80/${TOKEN}`, false],
    ['lan-8 leading zero read as octal', `http://010.1.2.3:80/${TOKEN}`, false],
    ['lan-9 leading zero in a later octet', `http://192.168.01.2:80/${TOKEN}`, false],
    ['lan-10 octet above 255', `http://10.256.0.1:80/${TOKEN}`, false],
    ['lan-11 port 0', `http://10.0.0.1:0/${TOKEN}`, false],
    ['lan-12 port 65536', `http://10.0.0.1:65536/${TOKEN}`, false],
    ['lan-13 no port', `http://10.0.0.1/${TOKEN}`, false],
    ['lan-14 token of 15', `http://10.0.0.1:80/${TOKEN.slice(1)}`, false],
    ['lan-15 token of 65', `http://10.0.0.1:80/${'x'.repeat(65)}`, false],
    ['lan-16 token with a dot', `http://10.0.0.1:80/${TOKEN}.x`, false],
    ['lan-17 host name', `http://printer.local:80/${TOKEN}`, false],
    ['lan-18 https', `https://10.0.0.1:80/${TOKEN}`, false],
    ['lan-19 credentials', `http://a@10.0.0.1:80/${TOKEN}`, false],
    ['lan-20 trailing slash', `http://10.0.0.1:80/${TOKEN}/`, false],
    ['lan-21 zero octet', `http://10.0.0.0:80/${TOKEN}`, true],
  ]
  for (const [name, url, ok] of CASES) {
    test(name, () => {
      if (ok) assert.equal(checkLanUrl(url), url)
      else
        assert.throws(
          () => checkLanUrl(url),
          (e) => e instanceof LinkProtocolError && e.code === 'not_private_network',
        )
    })
  }

  test('the sink puts chunks and the manifest under the inbox; a refusal names the status', async () => {
    const s = scripted([json(200, {}), json(507, {})])
    const sink = lanSink(`http://10.0.0.2:7000/${TOKEN}`, 1000, { fetch: s.fetch })
    await sink.putChunk(2, new Uint8Array([1]))
    await assert.rejects(sink.finish({ v: 1, chunks: 3, bytes: 1, prefix: 'p' }), /^Error: local transfer: HTTP 507$/)
    assert.deepEqual(
      s.sent.map((r) => [r.method, r.url, r.headers['content-type']]),
      [
        ['PUT', `http://10.0.0.2:7000/${TOKEN}/chunks/2`, 'application/octet-stream'],
        ['PUT', `http://10.0.0.2:7000/${TOKEN}/manifest`, 'application/json'],
      ],
    )
    assert.throws(() => lanSink(`http://8.8.8.8:80/${TOKEN}`), LinkProtocolError)
  })
})

describe('failure texts', () => {
  const CASES: [name: string, error: unknown, key: string][] = [
    ['refused', new LinkGoneError('refused'), 'linkRefused'],
    ['expired', new LinkGoneError(), 'linkExpired'],
    ['used', new LinkGoneError('used'), 'linkExpired'],
    ['protocol', new LinkProtocolError('wrong_link', 'x'), 'linkUnverified'],
    ['too many devices', new LinkHttpError(403, 'too_many_devices'), 'linkTooMany'],
    ['rate limited', new LinkHttpError(429, 'rate_limited'), 'rateLimited'],
    ['other http', new LinkHttpError(500, 'error'), 'linkFailed'],
    ['network', new TypeError('fetch failed'), 'networkDown'],
    ['shell text', 'invalid args `sealed` for command `link_complete`: x', 'networkDown'],
    ['shell error', { code: 'invalid_input', message: 'invalid input: x' }, 'networkDown'],
  ]
  for (const [name, error, key] of CASES) {
    test(`linkErrorKey ${name}`, () => assert.equal(linkErrorKey(error), key))
  }

  test('platformKey', () => {
    assert.deepEqual(['android', 'ios', 'web', 'macos', 'windows', 'linux', 'toString', '', null].map(platformKey), [
      'platformAndroid',
      'platformIos',
      'platformWeb',
      'platformMacos',
      'platformWindows',
      'platformLinux',
      null,
      null,
      null,
    ])
  })
})
