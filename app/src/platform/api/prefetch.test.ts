import assert from 'node:assert/strict'
import { afterEach, beforeEach, describe, test } from 'node:test'
import { ApiClient } from './client'
import { API_URL } from './config'
import { PREFETCH_MAX_AGE_MS, startPrefetch, takePrefetch } from './prefetch'

describe('answers asked for by the early start', () => {
  const realFetch = globalThis.fetch
  let sent: { url: string; method: string; auth: string | null }[]

  beforeEach(() => {
    sent = []
    globalThis.fetch = (async (input: string, init: RequestInit = {}) => {
      const headers = new Headers(init.headers)
      sent.push({ url: String(input), method: init.method ?? 'GET', auth: headers.get('authorization') })
      return new Response(JSON.stringify({ n: sent.length }), { status: 200, headers: { 'content-type': 'application/json' } })
    }) as typeof fetch
  })
  afterEach(() => {
    globalThis.fetch = realFetch
    takePrefetch(API_URL + '/chats', null)
  })

  test("the client's first matching GET takes the early answer; the next one asks the server", async () => {
    startPrefetch(API_URL + '/chats', 'tok')
    const client = new ApiClient('tok')
    assert.deepEqual(await client.call('GET', '/chats'), { n: 1 })
    assert.deepEqual(await client.call('GET', '/chats'), { n: 2 })
    assert.deepEqual(sent, [
      { url: API_URL + '/chats', method: 'GET', auth: 'Bearer tok' },
      { url: API_URL + '/chats', method: 'GET', auth: 'Bearer tok' },
    ])
  })

  const NOT_TAKEN: [name: string, call: () => Promise<unknown>][] = [
    ['another session token', () => new ApiClient('other').call('GET', '/chats')],
    ['a call that is not a plain GET', () => new ApiClient('tok').call('POST', '/chats', {})],
    ['a client with a fetch of its own', () => new ApiClient('tok', { fetch: globalThis.fetch }).call('GET', '/chats')],
  ]
  for (const [name, call] of NOT_TAKEN) {
    test(`${name} asks the server itself`, async () => {
      startPrefetch(API_URL + '/chats', 'tok')
      await call()
      assert.equal(sent.length, 2)
      assert.equal(sent[1]!.auth, name === 'another session token' ? 'Bearer other' : 'Bearer tok')
    })
  }

  test('an answer older than the limit, or taken twice, is not used', () => {
    startPrefetch(API_URL + '/chats', 'tok', globalThis.fetch, 1_000)
    assert.equal(takePrefetch(API_URL + '/chats', 'tok', 1_000 + PREFETCH_MAX_AGE_MS + 1), null)
    startPrefetch(API_URL + '/chats', 'tok', globalThis.fetch, 1_000)
    assert.ok(takePrefetch(API_URL + '/chats', 'tok', 1_000 + PREFETCH_MAX_AGE_MS))
    assert.equal(takePrefetch(API_URL + '/chats', 'tok', 1_000), null)
  })

  test('an early request that failed fails the call that takes it, as its own request would', async () => {
    globalThis.fetch = (async () => {
      throw new TypeError('Load failed')
    }) as typeof fetch
    startPrefetch(API_URL + '/chats', 'tok')
    await assert.rejects(new ApiClient('tok').call('GET', '/chats'), /Load failed/)
  })
})
