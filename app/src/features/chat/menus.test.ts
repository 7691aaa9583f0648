import assert from 'node:assert/strict'
import { test } from 'node:test'
import type { ChatSummary } from '@/platform/api/contract/chats'
import { ApiError } from '@/platform/api/errors'
import { chatMenu, composerArea, forwardTargets, liveCallId, messageActions, seenRequestFailure, seenShare } from './menus'

const ME = 'me'
const chat = (over: Partial<ChatSummary> = {}): ChatSummary => ({
  id: 'c1',
  kind: 'direct',
  title: '',
  mls: false,
  secret: false,
  role: 'owner',
  unread: 0,
  notifyMutedUntil: null,
  peer: { id: 'p', verified: false, badge: null, bot: false, phone: '+1' },
  ...over,
})
const row = (over: Record<string, unknown> = {}) => ({
  kind: 'text' as const,
  body: 'hi',
  attachment: null,
  senderId: ME,
  deletedAt: null,
  ...over,
})
const env = { userId: ME, clipboard: true, hasKeptMedia: false, hasForwardTarget: true }

test('message sheet entries', () => {
  const file = { fileId: 'f', kind: 'file' as const, name: 'a', mime: 'x/y', size: 1, expired: false }
  const group = chat({ kind: 'group' })
  const CASES: [string, ReturnType<typeof row>, ChatSummary, Partial<typeof env>, string[]][] = [
    ['own text', row(), chat(), {}, ['copy', 'forward', 'edit', 'deleteForAll']],
    ["other's text, direct", row({ senderId: 'p' }), chat(), {}, ['copy', 'forward', 'report']],
    ["other's text, group owner", row({ senderId: 'p' }), group, {}, ['copy', 'forward', 'deleteForAll', 'report']],
    ["other's text, group member", row({ senderId: 'p' }), chat({ kind: 'group', role: 'member' }), {}, ['copy', 'forward', 'report']],
    ['own file without caption', row({ body: '', attachment: file }), chat(), {}, ['forward', 'deleteForAll']],
    ['own sticker', row({ kind: 'sticker', body: null }), chat(), {}, ['deleteForAll']],
    ['no target, no clipboard', row(), chat(), { hasForwardTarget: false, clipboard: false }, ['edit', 'deleteForAll']],
    ['deleted', row({ deletedAt: '2030-01-01T00:00:00Z' }), chat(), {}, []],
    ['waiting', row({ local: 'waiting' }), chat(), {}, []],
    ['MLS text', row(), chat({ mls: true }), {}, ['copy']],
    ['MLS media', row({ body: null, attachment: file }), chat({ mls: true }), { hasKeptMedia: true }, ['forward']],
  ]
  for (const [name, r, c, more, want] of CASES) assert.deepEqual(messageActions(r, c, { ...env, ...more }), want, name)
})

test('chat menu entries', () => {
  const now = Date.parse('2030-01-01T00:00:00Z')
  const base = { now, shopCustomer: false, hasProducts: false, importAvailable: false, blocked: false }
  const CASES: [string, ChatSummary, Partial<typeof base>, string[]][] = [
    ['direct', chat(), {}, ['mute', 'block', 'reportUser']],
    [
      'direct, muted, blocked, products',
      chat({ notifyMutedUntil: '2030-01-01T05:00:00Z' }),
      { blocked: true, hasProducts: true },
      ['unmute', 'sendProduct', 'sendInvoice', 'unblock', 'reportUser'],
    ],
    ['direct MLS with products', chat({ mls: true }), { hasProducts: true }, ['mute', 'block', 'reportUser']],
    [
      'group owner',
      chat({ kind: 'group', peer: undefined }),
      { importAvailable: true },
      ['members', 'mute', 'inviteLink', 'waImport', 'leaveGroup', 'reportChat'],
    ],
    ['group member', chat({ kind: 'group', role: 'member', peer: undefined }), {}, ['members', 'mute', 'leaveGroup', 'reportChat']],
    ['channel reader', chat({ kind: 'channel', role: 'member', peer: undefined }), {}, ['mute', 'reportChat']],
    [
      'own channel with handle',
      chat({ kind: 'channel', handle: 'news', verifyStatus: null, peer: undefined }),
      {},
      ['members', 'mute', 'inviteLink', 'requestVerify', 'reportChat'],
    ],
    [
      'verified own channel',
      chat({ kind: 'channel', handle: 'news', verifyStatus: 'verified', peer: undefined }),
      {},
      ['members', 'mute', 'inviteLink', 'reportChat'],
    ],
    [
      'shop chat as customer',
      chat({ kind: 'group', role: 'member', peer: undefined }),
      { shopCustomer: true },
      ['mute', 'leaveGroup', 'reportChat'],
    ],
  ]
  for (const [name, c, more, want] of CASES) assert.deepEqual(chatMenu(c, { ...base, ...more }), want, name)
})

test('forward targets, composer area, live call and seen share', () => {
  const list = [
    chat({ id: 'c1' }),
    chat({ id: 'c2' }),
    chat({ id: 'c3', mls: true }),
    chat({ id: 'c4', secret: true }),
    chat({ id: 'c5', closed: true }),
    chat({ id: 'c6', request: true }),
    chat({ id: 'c7', kind: 'channel', role: 'member' }),
    chat({ id: 'c8', kind: 'channel', role: 'admin' }),
  ]
  assert.deepEqual(
    forwardTargets(list, 'c1').map((c) => c.id),
    ['c2', 'c8'],
  )

  const area = (c: ChatSummary, blocked = false, mlsState: 'off' | 'on' = 'on', engineStatus: string | null = 'ready') =>
    composerArea(c, { blocked, mlsState, engineStatus })
  assert.equal(area(chat(), true), 'blocked')
  assert.equal(area(chat({ mls: true }), false, 'off'), 'mlsPhoneOnly')
  assert.equal(area(chat({ mls: true }), false, 'on', 'removed'), 'removed')
  assert.equal(area(chat({ kind: 'channel', role: 'member' })), 'onlyAdminsPost')
  assert.equal(area(chat({ kind: 'channel', role: 'admin' })), 'composer')

  const call = (state: string, callId = 'k1') => ({ kind: 'group_call' as const, meta: { state, callId } })
  assert.equal(liveCallId([call('live')], 'srv'), 'k1')
  assert.equal(liveCallId([call('live'), call('ended', 'k2')], 'srv'), null, 'the newest call row decides')
  assert.equal(
    liveCallId(
      [
        { kind: 'group_call', meta: null },
        { kind: 'text', meta: null },
      ],
      'srv',
    ),
    'srv',
  )
  assert.equal(liveCallId([], null), null)

  assert.deepEqual([seenShare(5, 4), seenShare(1, 4), seenShare(3, 0), seenShare(-1, 4)], [1, 0.25, null, 0])
})

test('seen-count failures: staff_only turns the notice on; 403 and 404 stop asking; others change nothing', () => {
  const CASES: [unknown, { notice: boolean; stop: boolean }][] = [
    [new ApiError(403, 'staff_only'), { notice: true, stop: true }],
    [new ApiError(403, 'forbidden'), { notice: false, stop: true }],
    [new ApiError(404, 'not_found'), { notice: false, stop: true }],
    [new ApiError(500, 'error'), { notice: false, stop: false }],
    [new TypeError('Failed to fetch'), { notice: false, stop: false }],
  ]
  for (const [err, want] of CASES) assert.deepEqual(seenRequestFailure(err), want, String(err))
})
