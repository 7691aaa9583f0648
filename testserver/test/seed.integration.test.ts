// The demo account: signing in with its number and the development code shows its chats, in the
// three languages, one of them MLS, with the phone as a second session and a blocked person.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { DEMO_PHONE, seedDemo } from '../src/seed.ts'
import { startHarness, type Harness } from '../src/testing.ts'

let h: Harness
before(async () => {
  h = await startHarness()
  seedDemo(h.server.store)
})
after(() => h.close())

async function call(method: string, path: string, body?: unknown, token?: string): Promise<any> {
  const res = await h.fetch(`${h.origin}${path}`, {
    method,
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
  })
  assert.ok(res.ok, `${method} ${path}: ${res.status}`)
  return res.json()
}

test('the demo number signs in and finds its chats, sessions and blocked person', async () => {
  const otp = await call('POST', '/auth/otp/request', { phone: '0770 123 4567' })
  assert.equal(otp.phone, DEMO_PHONE)
  const { token } = await call('POST', '/auth/otp/verify', {
    phone: otp.phone,
    code: otp.devCode,
    requestId: otp.requestId,
    device: 'Vesket Desktop · Windows',
    platform: 'windows',
  })
  const chats = (await call('GET', '/chats', undefined, token)) as {
    kind: string
    title: string
    mls: boolean
    lastMessage?: { body: string }
  }[]
  assert.deepEqual([...new Set(chats.map((c) => c.kind))].sort(), ['channel', 'direct', 'group'])
  assert.equal(chats.filter((c) => c.mls).length, 1)
  assert.equal(chats[0]!.title, 'ليلى حسن', 'the latest conversation comes first')
  const bodies = chats.map((c) => c.lastMessage?.body ?? '').join(' ')
  assert.match(bodies, /[\u0600-\u06ff]/)
  assert.match(bodies, /ێ/, 'Kurdish text')
  assert.match(bodies, /[A-Za-z]{4}/)
  const sessions = (await call('GET', '/me/sessions', undefined, token)) as { platform: string; linked: boolean; current: boolean }[]
  assert.deepEqual(
    sessions.map((s) => [s.platform, s.linked, s.current]),
    [
      ['android', true, false],
      ['windows', false, true],
    ],
  )
  assert.equal(((await call('GET', '/blocks', undefined, token)) as unknown[]).length, 1)
})
