// Reports, limits and appeals, the moderators' console and the transparency figures.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { TestClient } from '../src/test-client.ts'
import type { AccountLimit } from '../../app/src/platform/api/contract/me.ts'
import type { Message } from '../../app/src/platform/api/contract/messages.ts'
import type { AdminAppeal, AdminReport, FoundUser } from '../../app/src/platform/api/contract/moderation.ts'
import { ApiError } from '../../app/src/platform/api/errors.ts'
import { startHarness, type Harness } from '../src/testing.ts'

let h: Harness
before(async () => {
  h = await startHarness()
})
after(() => h.close())

async function person(name: string, platformRole = 'user') {
  const u = await h.user(name)
  if (platformRole !== 'user') await h.control('POST', 'account', { userId: u.userId, platformRole })
  return { id: u.userId, phone: u.phone, token: u.token, api: new TestClient(u.token, { baseUrl: h.origin, fetch: h.fetch }) }
}
async function refused(run: Promise<unknown>, status: number, code: string, name = ''): Promise<void> {
  await assert.rejects(run, (err: unknown) => {
    assert.ok(err instanceof ApiError, String(err))
    assert.deepEqual([err.status, err.code], [status, code], name)
    return true
  })
}

describe('the console', () => {
  test('only platform staff reach it', async () => {
    const user = await person('User')
    const mod = await person('Mod', 'moderator')
    for (const path of ['/admin/stats', '/admin/reports?status=open', '/admin/appeals?status=open', '/admin/audit', '/admin/name-flags']) {
      await refused(user.api.call('GET', path), 403, 'forbidden', path)
    }
    const stats = await mod.api.call('GET', '/admin/stats')
    assert.deepEqual(Object.keys(stats).sort(), [
      'activeDay',
      'activeLimits',
      'inviteSignupsWeek',
      'messagesDay',
      'openAppeals',
      'openReports',
      'users',
    ])
  })

  test('reports of one target are counted and resolved together; deleting removes the message', async () => {
    const [ana, bo, cy] = [await person('Ana'), await person('Bo'), await person('Cy')]
    const mod = await person('Mod', 'admin')
    const group = await ana.api.group('Market', [bo.id, cy.id])
    const bad: Message = await cy.api.send(group.chatId, 'buy cheap gold', 'x1')
    await refused(
      ana.api.call('POST', '/reports', { kind: 'message', targetId: 'nope', chatId: group.chatId, reason: 'scam' }),
      404,
      'not_found',
    )
    await ana.api.call('POST', '/reports', { kind: 'message', targetId: bad.id, chatId: group.chatId, reason: 'scam' })
    await bo.api.call('POST', '/reports', { kind: 'message', targetId: bad.id, chatId: group.chatId, reason: 'spam', note: ' twice ' })

    const open: AdminReport[] = await mod.api.call('GET', '/admin/reports?status=open')
    const mine = open.filter((r) => r.chatId === group.chatId)
    assert.deepEqual(
      mine.map((r) => [r.reason, r.kind, r.sameTarget, r.reporters, r.snapshot.body, r.snapshot.displayName]),
      [
        ['scam', 'message', 2, 2, 'buy cheap gold', 'Cy'],
        ['spam', 'message', 2, 2, 'buy cheap gold', 'Cy'],
      ],
    )
    assert.equal(mine[1]!.note, 'twice')
    await mod.api.call('POST', `/admin/reports/${mine[0]!.id}/resolve`, { action: 'delete_message' })
    assert.ok(!((await mod.api.call('GET', '/admin/reports?status=open')) as AdminReport[]).some((r) => r.chatId === group.chatId))
    const after = ((await ana.api.messages(group.chatId)) as Message[]).find((m) => m.id === bad.id)!
    assert.ok(after.deletedAt)
    assert.equal(after.body, '')
    await refused(mod.api.call('POST', `/admin/reports/${mine[1]!.id}/resolve`, { action: 'dismiss' }), 409, 'already_resolved')
    const audit = await mod.api.call('GET', '/admin/audit')
    assert.deepEqual([audit[0].action, audit[0].targetKind, audit[0].actorName], ['delete_message', 'message', 'Mod'])
  })

  test("an unconfirmed device claim bans only on two people's word; a ban ends the sessions", async () => {
    const [ana, bo, cy] = [await person('Ana'), await person('Bo'), await person('Cy')]
    const mod = await person('Mod', 'moderator')
    const claim = { kind: 'user', targetId: cy.id, reason: 'unverified_commit' }
    await ana.api.call('POST', '/reports', claim)
    const first = ((await mod.api.call('GET', '/admin/reports?status=open')) as AdminReport[]).find(
      (r) => r.reason === 'unverified_commit',
    )!
    assert.equal(first.reporters, 1)
    await refused(mod.api.call('POST', `/admin/reports/${first.id}/resolve`, { action: 'ban_user' }), 409, 'needs_two_reporters')
    await refused(
      mod.api.call('POST', `/admin/reports/${first.id}/resolve`, { action: 'limit_user', hours: 24 }),
      409,
      'needs_two_reporters',
    )
    await ana.api.call('POST', '/reports', claim)
    await refused(
      mod.api.call('POST', `/admin/reports/${first.id}/resolve`, { action: 'ban_user' }),
      409,
      'needs_two_reporters',
      'one person twice is still one',
    )
    await bo.api.call('POST', '/reports', claim)
    await mod.api.call('POST', `/admin/reports/${first.id}/resolve`, { action: 'ban_user' })
    await refused(cy.api.me(), 401, 'unauthorized')
    const found: FoundUser[] = await mod.api.call('GET', `/admin/users?phone=${encodeURIComponent('0' + cy.phone.slice(4))}`)
    assert.equal(found.length, 1)
    assert.ok(found[0]!.bannedAt)
    assert.equal(found[0]!.reports, 3)
    await mod.api.call('POST', `/admin/users/${cy.id}/unban`)
    assert.equal(((await mod.api.call('GET', `/admin/users?phone=${encodeURIComponent(cy.phone)}`)) as FoundUser[])[0]!.bannedAt, null)
  })
})

describe('limits and appeals', () => {
  test('a limited user appeals once; the moderator keeps or lifts; the figures follow', async () => {
    const user = await person('Limited')
    const mod = await person('Mod', 'moderator')
    const before = await user.api.call('GET', '/transparency')
    const limited: FoundUser = await mod.api.call('POST', `/admin/users/${user.id}/limit`, {
      kinds: ['strangers', 'links', 'forwards'],
      hours: 24,
      note: 'admin panel',
    })
    assert.deepEqual(
      limited.limits.map((l) => l.kind),
      ['strangers', 'links', 'forwards'],
    )
    await refused(mod.api.call('POST', `/admin/users/${user.id}/limit`, { kinds: ['calls'], hours: 24, note: '' }), 400, 'bad_request')

    const limits: AccountLimit[] = await user.api.call('GET', '/me/limits')
    assert.deepEqual(
      limits.map((l) => [l.kind, l.reason, l.appeal]),
      [
        ['strangers', 'staff', null],
        ['links', 'staff', null],
        ['forwards', 'staff', null],
      ],
    )
    const [strangers, links] = limits as [AccountLimit, AccountLimit]
    await refused(user.api.call('POST', `/me/limits/${strangers.id}/appeal`, { note: ' x ' }), 400, 'bad_request')
    assert.equal(
      (await user.api.call('POST', `/me/limits/${strangers.id}/appeal`, { note: '  these are my classmates ' })).appeal.note,
      'these are my classmates',
    )
    await refused(user.api.call('POST', `/me/limits/${strangers.id}/appeal`, { note: 'again' }), 409, 'appeal_exists')
    await user.api.call('POST', `/me/limits/${links.id}/appeal`, { note: 'ok' })

    const appeals: AdminAppeal[] = (await mod.api.call('GET', '/admin/appeals?status=open')).filter(
      (a: AdminAppeal) => a.displayName === 'Limited',
    )
    assert.deepEqual(
      appeals.map((a) => [a.id, a.limit.kind, a.note]),
      [
        [strangers.id, 'strangers', 'these are my classmates'],
        [links.id, 'links', 'ok'],
      ],
    )
    await mod.api.call('POST', `/admin/appeals/${strangers.id}/decide`, { decision: 'keep' })
    await mod.api.call('POST', `/admin/appeals/${links.id}/decide`, { decision: 'lift' })
    await refused(mod.api.call('POST', `/admin/appeals/${links.id}/decide`, { decision: 'lift' }), 404, 'not_found')
    const now: AccountLimit[] = await user.api.call('GET', '/me/limits')
    assert.deepEqual(
      now.map((l) => [l.kind, l.appeal?.status ?? null]),
      [
        ['strangers', 'kept'],
        ['forwards', null],
      ],
    )

    const fig = await user.api.call('GET', '/transparency')
    assert.equal(fig.days, 30)
    assert.deepEqual(
      [fig.limitsByStaff - before.limitsByStaff, fig.appealsKept - before.appealsKept, fig.appealsLifted - before.appealsLifted],
      [1, 1, 1],
    )
    await mod.api.call('POST', `/admin/limits/${now[1]!.id}/lift`)
    assert.deepEqual(
      ((await user.api.call('GET', '/me/limits')) as AccountLimit[]).map((l) => l.kind),
      ['strangers'],
    )
  })
})

describe('verification documents', () => {
  test("moderators read a request's documents, others do not; links are proxied unless set", async () => {
    const owner = await person('Owner')
    const outsider = await person('Outsider')
    const mod = await person('Mod', 'moderator')
    const doc = await owner.api.postFile(
      '/files',
      { uri: '', name: 'licence.html', mime: 'text/html', blob: new Blob(['<script>alert(1)</script>'], { type: 'text/html' }) },
      'file',
    )
    const { id } = await h.control('POST', 'verify-requests', {
      kind: 'space',
      name: 'Clinic',
      docs: [doc.fileId],
      ownerName: 'Owner',
      note: 'our licence',
    })
    const pending = await mod.api.call('GET', '/admin/orgs?status=pending')
    assert.deepEqual(
      pending.map((p: { id: string; docs: string[] }) => [p.id, p.docs]),
      [[id, [doc.fileId]]],
    )

    assert.deepEqual(await mod.api.call('GET', `/files/${doc.fileId}/url`), { url: null, proxied: true })
    const res = await h.fetch(`${h.origin}/files/${doc.fileId}`, { headers: { authorization: `Bearer ${mod.token}` } })
    assert.equal(res.status, 200)
    assert.equal(res.headers.get('content-type'), 'text/html')
    await res.arrayBuffer()
    await refused(outsider.api.call('GET', `/files/${doc.fileId}/url`), 404, 'not_found')

    await h.control('POST', 'file-links', { fileId: doc.fileId, url: 'https://files.example/d/1' })
    assert.deepEqual(await mod.api.call('GET', `/files/${doc.fileId}/url`), { url: 'https://files.example/d/1', proxied: false })
    await mod.api.call('POST', `/admin/orgs/${id}/verify`, { decision: 'rejected' })
    assert.deepEqual(await mod.api.call('GET', '/admin/orgs?status=pending'), [])
    await refused(mod.api.call('POST', `/admin/orgs/${id}/verify`, { decision: 'verified' }), 409, 'already_resolved')
  })
})
