// The fault switches under "/__control/net/": each action on the route it names, counts and chances,
// and message posts that stay single when an answer is lost and the client sends again.
import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, test } from 'node:test'
import type { TestClient } from '../src/test-client.ts'
import { ApiError } from '../../app/src/platform/api/errors.ts'
import { directChat, startHarness, type Harness } from '../src/testing.ts'

let h: Harness
let api: TestClient
let chatId: string

before(async () => {
  h = await startHarness()
  ;({ api, chatId } = await directChat(h))
})
after(() => h.close())
beforeEach(() => h.control('DELETE', 'net/rules'))

const rule = (r: Record<string, unknown>) => h.control('POST', 'net/rules', r)

describe('net rules', () => {
  test('fail answers the status on the matching method and path only, as often as counted', async () => {
    await rule({ method: 'POST', path: '/chats/*/messages', action: 'fail', status: 503, count: 1 })
    await api.messages(chatId)
    await assert.rejects(api.send(chatId, 'x', 'f-1'), (e: ApiError) => e.status === 503 && e.code === 'injected')
    await api.send(chatId, 'x', 'f-1')
    const [listed] = await h.control('GET', 'net/rules')
    assert.equal(listed.fired, 1)
    assert.equal(listed.count, 0)
  })

  test('delay answers late but answers', async () => {
    await rule({ path: '/me', action: 'delay', ms: 150 })
    const t0 = Date.now()
    await api.me()
    assert.ok(Date.now() - t0 >= 140)
  })

  test("hang never answers: the client's own time-out ends the wait", async () => {
    await rule({ path: '/me', action: 'hang', count: 1 })
    const signal = AbortSignal.timeout(200)
    await assert.rejects(api.call('GET', '/me', undefined, { signal }), (e: Error) => e.name === 'TimeoutError')
    await api.me()
  })

  test('drop carries the post out and loses its answer; the same client id then answers the same message', async () => {
    await rule({ method: 'POST', path: '/chats/*/messages', action: 'drop', count: 1 })
    await assert.rejects(api.send(chatId, 'once', 'd-1'), (e: unknown) => !(e instanceof ApiError))
    const again = await api.send(chatId, 'once', 'd-1')
    const all = (await api.messages(chatId)).filter((m) => m.clientId === 'd-1')
    assert.equal(all.length, 1)
    assert.equal(all[0]!.id, again.id)
  })

  test('cut cuts the connection before the handler: the post is not stored', async () => {
    await rule({ method: 'POST', path: '/chats/*/messages', action: 'cut', count: 1 })
    await assert.rejects(api.send(chatId, 'never', 'c-1'), (e: unknown) => !(e instanceof ApiError))
    assert.deepEqual(
      (await api.messages(chatId)).filter((m) => m.clientId === 'c-1'),
      [],
    )
  })

  test("fail answers any status with a JSON or a text body in the handler's place", async () => {
    await rule({ method: 'GET', path: '/chats', action: 'fail', status: 200, body: [], count: 1 })
    await rule({ method: 'GET', path: '/me', action: 'fail', status: 502, body: '<p>gateway</p>', contentType: 'text/plain', count: 1 })
    assert.deepEqual(await api.chats(), [])
    const res = await h.fetch(`${h.origin}/me`)
    assert.deepEqual([res.status, res.headers.get('content-type'), await res.text()], [502, 'text/plain', '<p>gateway</p>'])
  })

  test('chance follows the seeded generator: the same seed fires on the same requests', async () => {
    const pattern = async () => {
      await h.control('DELETE', 'net/rules')
      await h.control('POST', 'net/seed', { seed: 42 })
      await rule({ path: '/me', action: 'fail', chance: 0.5 })
      const out: boolean[] = []
      for (let i = 0; i < 16; i++)
        out.push(
          await api.me().then(
            () => true,
            () => false,
          ),
        )
      return out
    }
    const first = await pattern()
    assert.deepEqual(await pattern(), first)
    assert.ok(first.includes(true) && first.includes(false), first.join())
  })

  test('a rule without a path or with an unknown action is refused', async () => {
    await assert.rejects(rule({ action: 'fail' }), /400/)
    await assert.rejects(rule({ path: '/me', action: 'explode' }), /400/)
  })
})
