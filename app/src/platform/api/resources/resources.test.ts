// The resources against the real test server (each answer the page reads passes its check, and the
// byte and link requests go through the API client), and against crafted answers (a missing or
// mistyped member is a MalformedAnswerError naming the answer and the member, never a cast).
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { startHarness, type Harness } from '../../../../../testserver/src/testing'
import { LinkGoneError } from '@/features/link/errors'
import { linkServer } from '@/features/link/server'
import { TestClient } from '../../../../../testserver/src/test-client.ts'
import { MalformedAnswerError } from '@/platform/api/check'
import { ApiError } from '@/platform/api/errors'
import { resourcesOf, type Resources } from './index'

let h: Harness
let api: TestClient
let r: Resources
let ana: { userId: string; token: string }
let bo: { userId: string; token: string }
let group: string

before(async () => {
  h = await startHarness()
  ana = await h.user('Ana')
  bo = await h.user('Bo')
  api = new TestClient(ana.token, { baseUrl: h.origin, fetch: h.fetch })
  r = resourcesOf(api)
  await api.addContact((await new TestClient(bo.token, { baseUrl: h.origin, fetch: h.fetch }).me()).phone)
  await r.chats.direct(bo.userId)
  group = (await r.chats.group('Team', [bo.userId])).chatId
  await r.blocks.block(bo.userId)
  await r.stories.postTextStory('hello', 2)
  await api.send(group, 'first', 'c1')
})
after(() => h.close())

describe('every answer the page reads passes its check against the server', () => {
  const reads: [name: string, read: () => Promise<unknown>][] = [
    ['chat list', () => r.chats.list()],
    ['messages', () => r.messages.list(group)],
    ['profile', () => r.me.profile()],
    ['sessions', () => r.me.sessions()],
    ['limits', () => r.me.limits()],
    ['friend invite', () => r.me.friendInvite()],
    ['blocks', () => r.blocks.blocks()],
    ['contacts', () => r.contacts.contacts()],
    ['members', () => r.members.members(group)],
    ['group call', () => r.calls.liveCallId(group)],
    ['joining the group call', () => r.calls.join(group, 'video', 'devAAAAAAAAA')],
    ['story feed', () => r.stories.stories()],
    ['story privacy', () => r.stories.storyPrivacy()],
    ['story mutes', () => r.stories.storyMutes()],
    ['invite link', () => r.invites.makeInvite(group)],
  ]
  for (const [name, read] of reads) {
    test(name, async () => {
      await read()
    })
  }

  test('answers keep the members no check names', async () => {
    const [session] = await r.me.sessions()
    assert.equal(typeof session!.id, 'string')
    const [member] = await r.members.members(group)
    assert.ok('verified' in member!, "a member's other members are passed on")
  })

  test('the blocked peer reads as blocked, another person not', async () => {
    assert.equal(await r.blocks.isBlocked(bo.userId), true)
    assert.equal(await r.blocks.isBlocked(ana.userId), false)
  })
})

describe('bytes and the link relay go through the API client', () => {
  test("story media: asked with the session's token; a story without media is an ApiError; a crafted id is refused", async () => {
    const feed = await r.stories.stories()
    const id = feed.mine[0]!.id
    await h.clearLog()
    await assert.rejects(
      api.getBlob(`/stories/${id}/media`),
      (e: ApiError) => e instanceof ApiError && e.status === 404 && e.code === 'error',
    )
    const [req] = await h.log()
    assert.equal(req!.headers.authorization, `Bearer ${ana.token}`)
    await assert.rejects(r.stories.mediaUrl('../me'), (e: ApiError) => e.code === 'invalid_id')
  })

  test("the link relay uses the client's origin, fetch and token", async () => {
    await h.clearLog()
    await assert.rejects(linkServer(api).details('no-such-link-id'), (e: unknown) => e instanceof LinkGoneError)
    const [req] = await h.log()
    assert.equal(req!.path, '/devices/links/no-such-link-id/details')
    assert.equal(req!.headers.authorization, `Bearer ${ana.token}`)
  })
})

describe('a malformed answer is a clear error', () => {
  /** Resources over a client whose every method answers `value`. */
  const answering = (value: unknown) => resourcesOf(new Proxy({}, { get: () => async () => value }) as unknown as TestClient)

  const CASES: [name: string, answer: unknown, read: (r: Resources) => Promise<unknown>, where: string, at: string][] = [
    ['sessions not a list', { sessions: [] }, (x) => x.me.sessions(), 'GET /me/sessions', ''],
    [
      'session without lastSeenAt',
      [{ id: 's', name: '', platform: 'web', linked: false, current: true }],
      (x) => x.me.sessions(),
      'GET /me/sessions',
      '[0].lastSeenAt',
    ],
    ['blocked person with userId only', [{ userId: 'u', displayName: '', phone: '' }], (x) => x.blocks.blocks(), 'GET /blocks', '[0].id'],
    [
      'member with an unknown role',
      [{ id: 'u', displayName: '', phone: '', role: 'king' }],
      (x) => x.members.members('c'),
      'GET /chats/{id}/members',
      '[0].role',
    ],
    ['call without a call member', {}, (x) => x.calls.liveCallId('c'), 'GET /chats/{id}/call', 'call'],
    ['seen counts as text', { seen: { '3': '2' }, audience: 4 }, (x) => x.reads.seenCounts('c', [3]), 'GET /chats/{id}/reads', 'seen.3'],
    [
      'story with a numeric text',
      { mine: [{ id: 's', kind: 'text', text: 1 }], people: [] },
      (x) => x.stories.stories(),
      'GET /stories',
      'mine[0].text',
    ],
    [
      'privacy with another audience',
      { audience: 'all', except: [], only: [] },
      (x) => x.stories.storyPrivacy(),
      'GET /me/stories/privacy',
      'audience',
    ],
    [
      'chat with a text unread count',
      [{ id: 'c', kind: 'group', title: '', mls: false, secret: false, role: 'member', unread: '1', notifyMutedUntil: null }],
      (x) => x.chats.list(),
      'GET /chats',
      '[0].unread',
    ],
    [
      'message without a sequence number',
      [{ id: 'm', chatId: 'c', senderId: null, clientId: '', kind: 'text', body: '', deletedAt: null, createdAt: '' }],
      (x) => x.messages.list('c'),
      'GET /chats/{id}/messages',
      '[0].seq',
    ],
    ['group without skipped', { chatId: 'c' }, (x) => x.chats.group('t', []), 'POST /chats/group', 'skipped'],
    [
      'sign-in without a token',
      { userId: 'u' },
      (x) => x.auth.verifyOtp('p', 'c', 'r', { name: 'n', platform: 'web' }),
      'POST /auth/otp/verify',
      'token',
    ],
    [
      'registration without a device id',
      { deviceId: '', keyPackages: 0, keyPackageStock: 5 },
      (x) => x.mls.registerDevice(),
      'POST /mls/devices',
      'deviceId',
    ],
    [
      'commit with a time that does not parse',
      { seq: 3, epoch: 2, createdAt: 'yesterday' },
      (x) => x.mls.commit('c', { epoch: 1, commit: new Uint8Array(1), welcome: null, addedDeviceIds: [], verifier: null }),
      'POST /mls/chats/{id}/commits',
      'createdAt',
    ],
    [
      'group state with a fractional epoch',
      { epoch: 1.5, kind: 'group', role: 'member', devices: [], deliveryVerifier: false },
      (x) => x.mls.chatState('c'),
      'GET /mls/chats/{id}',
      'epoch',
    ],
    ['welcomes not a list', { welcomes: [] }, (x) => x.mls.welcomes(), 'GET /mls/welcomes', ''],
    [
      'token key with a text expiry',
      { tokenKeys: [{ id: 'k', jwk: { n: 'AQ', e: 'AQ' }, spendableUntil: '1' }], certificateKeys: [] },
      (x) => x.sealed.keys(),
      'GET /sealed/keys',
      'tokenKeys[0].spendableUntil',
    ],
    [
      'certificate with a fractional expiry',
      { certificate: 'c', expiresAt: 1.5 },
      (x) => x.sealed.certificate('k'),
      'POST /sealed/certificate',
      'expiresAt',
    ],
    ['blind signatures not a list', { signatures: 'AA' }, (x) => x.sealed.signTokens('k', ['AA']), 'POST /sealed/tokens', 'signatures'],
    [
      'sealed post answered without a sequence number',
      { id: 'm', chatId: 'c', senderId: null, clientId: 'x', kind: 'mls', body: '', deletedAt: null, createdAt: '' },
      (x) =>
        x.sealed.send({
          chatId: 'c',
          ciphertext: new Uint8Array(1),
          clientId: 'x',
          epoch: 1,
          deliveryToken: new Uint8Array(32),
          sendToken: { keyId: 'k', nonce: 'n', signature: 's' },
        }),
      'POST /sealed/chats/{id}/messages',
      'seq',
    ],
  ]
  for (const [name, answer, read, where, at] of CASES) {
    test(name, async () => {
      await assert.rejects(read(answering(answer)), (e: unknown) => {
        assert.ok(e instanceof MalformedAnswerError, String(e))
        assert.deepEqual([e.answer, e.at, e.code], [where, at, 'malformed_answer'])
        return true
      })
    })
  }

  test('claimed key packages: an element the page cannot read is left out, the others kept as bytes', async () => {
    const answer = [
      { userId: 'u1', deviceId: 'd1', keyPackage: Buffer.from('kp').toString('base64') },
      { userId: 'u2', deviceId: 'd2', keyPackage: 'not base64!' },
      { userId: 'u3', keyPackage: 'AA==' },
      { userId: 'u4', deviceId: 'd4', keyPackage: '' },
    ]
    assert.deepEqual(await answering(answer).mls.claimKeyPackages('c', { deviceIds: [] }), [
      { userId: 'u1', deviceId: 'd1', keyPackage: new Uint8Array(Buffer.from('kp')) },
    ])
  })

  test('seen counts come out by sequence number with the audience', async () => {
    const counts = await answering({ seen: { '3': 2, '5': 0 }, audience: 4 }).reads.seenCounts('c', [3, 5])
    assert.deepEqual(
      [...counts],
      [
        [3, { seen: 2, audience: 4 }],
        [5, { seen: 0, audience: 4 }],
      ],
    )
  })
})

describe('ids that would leave their path segment', () => {
  test('every resource method rejects them (never throws) and sends nothing', async () => {
    const paths: string[] = []
    const record = async (...args: unknown[]) => {
      const p = args.find((a): a is string => typeof a === 'string' && a.startsWith('/'))
      if (p !== undefined) paths.push(p)
      return {}
    }
    const client = { call: record, callWithoutSession: record, postFile: record, getBlob: record } as unknown as TestClient
    const all = resourcesOf(client)
    let methods = 0
    for (const [name, resource] of Object.entries(all)) {
      for (const [method, fn] of Object.entries(resource as Record<string, (...a: unknown[]) => unknown>)) {
        let result: unknown
        assert.doesNotThrow(() => (result = fn('..', '..', '..', '..', '..')), `${name}.${method}`)
        assert.ok(result instanceof Promise, `${name}.${method} answers a promise`)
        await (result as Promise<unknown>).catch(() => {})
        methods++
      }
    }
    assert.ok(methods > 0, 'the methods were walked')
    const climbing = paths.filter((p) => p.split('?')[0]!.split('/').includes('..'))
    assert.deepEqual(climbing, [])
  })
})
