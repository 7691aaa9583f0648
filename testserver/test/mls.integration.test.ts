// The MLS delivery service's roster keeping, resend deduplication and fault switches.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { declaredChange } from '../src/routes/mls.ts'
import { startHarness, type Harness } from '../src/testing.ts'

let h: Harness
before(async () => {
  h = await startHarness()
})
after(() => h.close())

function varint(n: number): Buffer {
  return n < 64 ? Buffer.from([n]) : Buffer.from([0x40 | (n >> 8), n & 0xff])
}
const opaque = (b: Buffer) => Buffer.concat([varint(b.length), b])

/** An MLS private message frame whose authenticated data is `change` (JSON), the rest filler. */
function privateCommit(groupId: string, change: unknown): Buffer {
  const epoch = Buffer.alloc(8)
  return Buffer.concat([
    Buffer.from([0, 1, 0, 2]),
    opaque(Buffer.from(groupId)),
    epoch,
    Buffer.from([3]),
    opaque(Buffer.from(JSON.stringify(change))),
    opaque(Buffer.alloc(4)),
    opaque(Buffer.alloc(20)),
  ])
}

/** The same as a public message from member leaf 0. */
function publicCommit(groupId: string, change: unknown): Buffer {
  return Buffer.concat([
    Buffer.from([0, 1, 0, 1]),
    opaque(Buffer.from(groupId)),
    Buffer.alloc(8),
    Buffer.from([1, 0, 0, 0, 0]),
    opaque(Buffer.from(JSON.stringify(change))),
    Buffer.from([3]),
  ])
}

async function call(token: string, method: string, path: string, body?: unknown): Promise<{ status: number; json: any }> {
  const res = await h.fetch(h.origin + path, {
    method,
    headers: { authorization: `Bearer ${token}`, ...(body !== undefined ? { 'content-type': 'application/json' } : {}) },
    ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
  })
  const text = await res.text()
  return { status: res.status, json: text ? JSON.parse(text) : null }
}

async function member(name: string) {
  const u = await h.user(name)
  const reg = await call(u.token, 'POST', '/mls/devices', { replace: false })
  return { ...u, deviceId: reg.json.deviceId as string }
}

test('the declared change is read from public and private commit frames', () => {
  const change = { v: 1, added: ['d1'], removed: ['d2'], roster: { op: 'add', users: ['u1'] } }
  for (const frame of [privateCommit('chat', change), publicCommit('chat', change)]) {
    assert.deepEqual(declaredChange(frame), { added: ['d1'], removed: ['d2'], roster: { op: 'add', users: ['u1'] } })
  }
  assert.equal(declaredChange(Buffer.from([0, 1, 0, 3, 1])), null)
  assert.equal(declaredChange(privateCommit('chat', 'x').subarray(0, 10)), null)
})

describe("a group's roster follows its commits", () => {
  test('add, remove; sends wait for the removed devices to leave the group; a resend is the same message', async () => {
    const ana = await member('Ana')
    const bob = await member('Bob')
    const carol = await member('Carol')
    const chat = (await call(ana.token, 'POST', '/chats/group', { title: 'G', memberIds: [bob.userId] })).json
    const commit = (epoch: number, change: unknown) =>
      call(ana.token, 'POST', `/mls/chats/${chat.id}/commits`, { epoch, commit: privateCommit(chat.id, change).toString('base64') })
    assert.equal((await call(ana.token, 'POST', `/mls/chats/${chat.id}/found`)).json.founder, true)
    assert.equal((await commit(0, { v: 1, added: [bob.deviceId], removed: [] })).status, 200)

    // A member may not change the roster.
    const bobAdds = await call(bob.token, 'POST', `/mls/chats/${chat.id}/commits`, {
      epoch: 1,
      commit: privateCommit(chat.id, { v: 1, added: [], removed: [], roster: { op: 'add', users: [carol.userId] } }).toString('base64'),
    })
    assert.deepEqual([bobAdds.status, bobAdds.json.error], [403, 'not_allowed'])

    assert.equal((await commit(1, { v: 1, added: [], removed: [], roster: { op: 'add', users: [carol.userId] } })).status, 200)
    assert.equal((await commit(2, { v: 1, added: [carol.deviceId], removed: [] })).status, 200)
    const state = (await call(carol.token, 'GET', `/mls/chats/${chat.id}`)).json
    assert.equal(state.epoch, 3)
    assert.ok(state.devices.some((d: { deviceId: string }) => d.deviceId === carol.deviceId))

    assert.equal((await commit(3, { v: 1, added: [], removed: [], roster: { op: 'remove', users: [carol.userId] } })).status, 200)
    assert.equal((await call(carol.token, 'GET', `/mls/chats/${chat.id}`)).status, 404)
    const send = (clientId: string, epoch: number) =>
      call(bob.token, 'POST', `/chats/${chat.id}/messages`, { body: 'AAAA', clientId, epoch })
    const refused = await send('c1', 4)
    assert.deepEqual([refused.status, refused.json.error], [409, 'members_changed'])

    assert.equal((await commit(4, { v: 1, added: [], removed: [carol.deviceId] })).status, 200)
    const sent = await send('c1', 5)
    assert.equal(sent.status, 200)
    assert.equal((await commit(5, { v: 1, added: [], removed: [] })).status, 200)
    const again = await send('c1', 5)
    assert.deepEqual([again.status, again.json.seq], [200, sent.json.seq], 'a resend answers the stored message, even at a stale epoch')
  })
})

test('an owner claims key packages of people being added and welcomes their devices in the commit that adds them', async () => {
  const ana = await member('Ana')
  const bob = await member('Bob')
  const carol = await member('Carol')
  const dan = await member('Dan')
  for (const u of [carol, dan]) {
    assert.equal((await call(u.token, 'PUT', '/mls/devices/me/key-packages', { keyPackages: ['AAAA', 'AAAB'] })).status, 200)
  }
  await h.control('POST', 'who-can-add', { userId: dan.userId, whoCanAdd: 'nobody' })
  const chat = (await call(ana.token, 'POST', '/chats/group', { title: 'G', memberIds: [bob.userId] })).json
  await call(ana.token, 'POST', `/mls/chats/${chat.id}/found`)
  const claim = (token: string) => call(token, 'POST', `/mls/chats/${chat.id}/key-packages`, { userIds: [carol.userId, dan.userId] })
  assert.deepEqual((await claim(bob.token)).json, [], 'a plain member claims for members only')
  const claimed = (await claim(ana.token)).json as { userId: string; deviceId: string }[]
  assert.deepEqual(
    claimed.map((k) => k.deviceId),
    [carol.deviceId],
    'not for someone whose privacy refuses the adder',
  )

  const commit = (added: string[]) =>
    call(ana.token, 'POST', `/mls/chats/${chat.id}/commits`, {
      epoch: 0,
      commit: privateCommit(chat.id, { v: 1, added, removed: [], roster: { op: 'add', users: [carol.userId, dan.userId] } }).toString(
        'base64',
      ),
      welcome: 'AAAA',
      addedDeviceIds: added,
    })
  const refused = await commit([carol.deviceId, dan.deviceId])
  assert.deepEqual([refused.status, refused.json.error], [400, 'bad_request'])
  assert.equal((await commit([carol.deviceId])).status, 200)
  const state = (await call(carol.token, 'GET', `/mls/chats/${chat.id}`)).json
  assert.equal(state.epoch, 1)
  assert.equal((await call(carol.token, 'GET', '/mls/welcomes')).json.length, 1, 'the welcome waits for the new member')
  assert.equal((await call(dan.token, 'GET', `/mls/chats/${chat.id}`)).status, 404, 'the refusing user was not added')
})

describe('fault switches', () => {
  test('an answer lost after the commit was stored; a seq left out of the listing', async () => {
    const ana = await member('Ana')
    const bob = await member('Bob')
    const chat = (await call(ana.token, 'POST', '/chats/direct', { userId: bob.userId })).json
    await call(ana.token, 'POST', `/mls/chats/${chat.id}/found`)
    await h.control('POST', 'net/rules', { action: 'drop', method: 'POST', path: `/mls/chats/${chat.id}/commits`, count: 1 })
    await assert.rejects(call(ana.token, 'POST', `/mls/chats/${chat.id}/commits`, { epoch: 0, commit: 'AAAA' }))
    assert.equal((await call(ana.token, 'GET', `/mls/chats/${chat.id}`)).json.epoch, 1, 'the server took the commit')

    await h.control('POST', 'net/rules', { action: 'cut', path: `/mls/chats/${chat.id}`, count: 1 })
    await assert.rejects(call(ana.token, 'GET', `/mls/chats/${chat.id}`))
    assert.equal((await call(ana.token, 'GET', `/mls/chats/${chat.id}`)).status, 200, 'one request only')

    for (const id of ['a', 'b']) await call(ana.token, 'POST', `/chats/${chat.id}/messages`, { body: 'AAAA', clientId: id, epoch: 1 })
    await h.control('POST', 'mls/gap', { chatId: chat.id, seq: 2 })
    const listed = async (after = 0, limit = 10) =>
      (await call(ana.token, 'GET', `/mls/chats/${chat.id}/messages?after=${after}&limit=${limit}`)).json.map((m: { seq: number }) => m.seq)
    assert.deepEqual(await listed(), [1, 3])
    // The page starts after `after` and holds up to `limit` listed messages, the hidden one not counted.
    const PAGES: [after: number, limit: number, seqs: number[]][] = [
      [0, 1, [1]],
      [0, 2, [1, 3]],
      [1, 1, [3]],
      [2, 10, [3]],
      [3, 10, []],
      [99, 10, []],
    ]
    for (const [after, limit, seqs] of PAGES) assert.deepEqual(await listed(after, limit), seqs, `after ${after}, limit ${limit}`)
    await h.control('DELETE', 'mls/gap', { chatId: chat.id, seq: 2 })
    assert.deepEqual(await listed(), [1, 2, 3])
  })
})

test('channels and the chats of organisation spaces never get a group; groups of people do', async () => {
  const ana = await member('Ana')
  const bob = await member('Bob')
  const org = (await call(ana.token, 'POST', '/orgs', { kind: 'business', name: 'Shop', city: '', description: '' })).json
  const space = (await call(ana.token, 'GET', `/orgs/${org.id}`)).json
  const spaceGroup = (await call(ana.token, 'POST', `/orgs/${org.id}/chats`, { title: 'Staff', kind: 'group', audience: 'all' })).json
  const channel = (await call(ana.token, 'POST', '/chats/channel', { title: 'News' })).json
  const group = (await call(ana.token, 'POST', '/chats/group', { title: 'G', memberIds: [bob.userId] })).json
  const CASES: [name: string, chatId: string, encrypted: boolean][] = [
    ["the space's announcements channel", space.announceChatId, false],
    ["a space's group", spaceGroup.id, false],
    ['a public channel', channel.chatId, false],
    ['a group of people', group.chatId, true],
  ]
  for (const [name, chatId, encrypted] of CASES) {
    assert.equal((await call(ana.token, 'POST', `/mls/chats/${chatId}/found`)).json.founder, encrypted, name)
    const commit = await call(ana.token, 'POST', `/mls/chats/${chatId}/commits`, {
      epoch: 0,
      commit: privateCommit(chatId, { v: 1, added: [], removed: [] }).toString('base64'),
    })
    assert.equal(commit.status, encrypted ? 200 : 403, name)
    assert.equal((await call(ana.token, 'POST', `/mls/chats/${chatId}/migrate`)).status, encrypted ? 200 : 409, name)
    const listed = ((await call(ana.token, 'GET', '/chats')).json as { id: string; mls: boolean }[]).find((c) => c.id === chatId)
    assert.equal(listed?.mls, encrypted, name)
  }
})

test("a group's founder is an owner's or admin's device, however fast a member asks; a direct chat's is either side's", async () => {
  const ana = await member('Ana')
  const bob = await member('Bob')
  const carol = await member('Carol')
  const found = async (token: string, chatId: string) => (await call(token, 'POST', `/mls/chats/${chatId}/found`)).json.founder
  // Bob's device hears of the new group first and asks before the owner's: it may add only Bob's
  // own devices, so it is not named, and the owner's device still is.
  const group = (await call(ana.token, 'POST', '/chats/group', { title: 'G', memberIds: [bob.userId, carol.userId] })).json
  assert.equal(await found(bob.token, group.id), false, 'a plain member')
  assert.equal(await found(ana.token, group.id), true, 'the owner, after a member asked')
  assert.equal(await found(bob.token, group.id), false, 'a member once the owner is named')
  // An admin founds as the owner would.
  const other = (await call(ana.token, 'POST', '/chats/group', { title: 'H', memberIds: [bob.userId, carol.userId] })).json
  assert.equal((await call(ana.token, 'PATCH', `/chats/${other.id}/members/${carol.userId}`, { role: 'admin' })).status, 200)
  assert.equal(await found(bob.token, other.id), false, 'a plain member')
  assert.equal(await found(carol.token, other.id), true, 'an admin')
  // In a direct chat the one who did not open it may found.
  const direct = (await call(ana.token, 'POST', '/chats/direct', { userId: bob.userId })).json
  assert.equal(await found(bob.token, direct.id), true, 'the peer of a direct chat')
  assert.equal(await found(ana.token, direct.id), false, 'once the peer is named')
})
