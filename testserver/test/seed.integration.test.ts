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

async function signIn(typed: string): Promise<string> {
  const otp = await call('POST', '/auth/otp/request', { phone: typed })
  const { token } = await call('POST', '/auth/otp/verify', {
    phone: otp.phone,
    code: otp.devCode,
    requestId: otp.requestId,
    device: 'Vesket Desktop · Linux',
    platform: 'linux',
  })
  return token
}

test('the moderator number opens the console with a report, an appeal and a document in its queue', async () => {
  const token = await signIn('0770 123 4568')
  assert.equal(((await call('GET', '/me', undefined, token)) as { platformRole: string }).platformRole, 'moderator')

  const stats = await call('GET', '/admin/stats', undefined, token)
  assert.equal(stats.openReports, 1)
  assert.equal(stats.openAppeals, 1)
  const [report, ...moreReports] = (await call('GET', '/admin/reports?status=open', undefined, token)) as any[]
  assert.equal(moreReports.length, 0)
  assert.equal(report.kind, 'message')
  assert.equal(report.reason, 'scam')
  assert.match(report.snapshot.body, /\S/)
  assert.ok(report.chatId)
  const appeals = (await call('GET', '/admin/appeals?status=open', undefined, token)) as any[]
  assert.deepEqual(
    appeals.map((a) => [a.limit.kind, a.limit.reason, Date.parse(a.limit.endsAt) > Date.now(), a.note.length > 1]),
    [['strangers', 'signal_strangers', true, true]],
  )
  const spaces = (await call('GET', '/admin/orgs?status=pending', undefined, token)) as any[]
  assert.equal(spaces.length, 1)
  assert.equal(spaces[0].docs.length, 1)

  // The document is a picture the console can show: a PNG the moderator may read.
  const link = await call('GET', `/files/${spaces[0].docs[0]}/url`, undefined, token)
  assert.equal(link.proxied, true)
  const res = await h.fetch(`${h.origin}/files/${spaces[0].docs[0]}`, { headers: { authorization: `Bearer ${token}` } })
  assert.equal(res.status, 200)
  assert.match(res.headers.get('content-type') ?? '', /^image\/png/)
  const png = Buffer.from(await res.arrayBuffer())
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [480, 320])

  // The queue is live: acting on each item empties it, and the log records who did what.
  await call('POST', `/admin/reports/${report.id}/resolve`, { action: 'delete_message' }, token)
  await call('POST', `/admin/appeals/${appeals[0].id}/decide`, { decision: 'lift' }, token)
  await call('POST', `/admin/orgs/${spaces[0].id}/verify`, { decision: 'verified' }, token)
  const after = await call('GET', '/admin/stats', undefined, token)
  assert.deepEqual([after.openReports, after.openAppeals], [0, 0])
  assert.deepEqual(await call('GET', '/admin/orgs?status=pending', undefined, token), [])
  const audit = (await call('GET', '/admin/audit', undefined, token)) as { action: string; actorName: string }[]
  assert.deepEqual(
    audit.map((e) => e.action),
    ['verify_verified', 'appeal_lift', 'delete_message'],
  )
})

test('the demo account itself is no moderator', async () => {
  const token = await signIn('0770 123 4567')
  const res = await h.fetch(`${h.origin}/admin/stats`, { headers: { authorization: `Bearer ${token}` } })
  assert.equal(res.status, 403)
})
