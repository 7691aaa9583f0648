import assert from 'node:assert/strict'
import { test } from 'node:test'

import { cutText, newMessages, notificationFor, unreadTotal, type NotifyContext } from './policy'
import { asksSeenNotice, seqsToAsk, showsSeenCounts } from './reads'
import type { PolicyChat, PolicyMessage } from './types'
import { isForeground, onForeground } from './visibility'

const NOW = Date.UTC(2024, 5, 1, 12)
const ctx = (over: Partial<NotifyContext> = {}): NotifyContext => ({
  userId: 'me',
  lang: 'en',
  preview: true,
  focused: false,
  now: NOW,
  ...over,
})
const chat = (over: Partial<PolicyChat> = {}): PolicyChat => ({ id: 'c1', kind: 'group', title: 'Class 5A', ...over })
const msg = (over: Partial<PolicyMessage> = {}): PolicyMessage => ({
  seq: 1,
  senderId: 'u2',
  senderName: 'Sara',
  kind: 'text',
  body: 'hi',
  ...over,
})

test('notificationFor: who gets notified and what it says', () => {
  const long = 'x'.repeat(200)
  const cases: [name: string, c: PolicyChat, m: PolicyMessage, x: Partial<NotifyContext>, want: { title: string; body: string } | null][] =
    [
      ['group text with sender', chat(), msg({ body: long }), {}, { title: 'Class 5A', body: 'Sara: ' + 'x'.repeat(120) }],
      ['previews off', chat(), msg({ body: long }), { preview: false }, { title: 'Class 5A', body: 'New message' }],
      ['group without sender name', chat(), msg({ senderName: null }), {}, { title: 'Class 5A', body: 'hi' }],
      ['channel body alone', chat({ kind: 'channel', title: 'News' }), msg(), {}, { title: 'News', body: 'hi' }],
      ['direct takes the sender name', chat({ kind: 'direct', title: 'Chat' }), msg(), {}, { title: 'Sara', body: 'hi' }],
      [
        'names lose their direction controls, the body keeps its own',
        chat({ title: 'Cla\u202Ess\u2069' }),
        msg({ senderName: 'Sa\u202Era', body: '\u202Bhi\u202C' }),
        {},
        { title: 'Class', body: 'Sara: \u202Bhi\u202C' },
      ],
      ['direct title without controls', chat({ kind: 'direct' }), msg({ senderName: '\u202Eali' }), {}, { title: 'ali', body: 'hi' }],
      [
        'direct without sender name takes the title',
        chat({ kind: 'direct', title: 'Ali' }),
        msg({ senderName: '' }),
        {},
        { title: 'Ali', body: 'hi' },
      ],
      ['direct without both', chat({ kind: 'direct', title: null }), msg({ senderName: null }), {}, { title: 'New message', body: 'hi' }],
      ['group without a title', chat({ title: '' }), msg(), {}, { title: 'New message', body: 'Sara: hi' }],
      ['channel without a title', chat({ kind: 'channel', title: null }), msg(), {}, { title: 'New message', body: 'hi' }],
      ['voice note', chat(), msg({ attachment: { kind: 'voice' } }), {}, { title: 'Class 5A', body: '🎤 Voice message' }],
      ['photo', chat(), msg({ attachment: { kind: 'image' } }), {}, { title: 'Class 5A', body: '🖼 Photo' }],
      ['absent kind is text', chat(), msg({ kind: null }), {}, { title: 'Class 5A', body: 'Sara: hi' }],
      ['other kinds stay generic', chat(), msg({ kind: 'invoice' }), {}, { title: 'Class 5A', body: 'New message' }],
      ['secret chats stay generic', chat({ secret: true }), msg(), {}, { title: 'Class 5A', body: 'New message' }],
      [
        'a file without body stays generic',
        chat(),
        msg({ body: '', attachment: { kind: 'file' } }),
        {},
        { title: 'Class 5A', body: 'New message' },
      ],
      [
        'an Arabic group names the sender plainly: the system draws the text, so no isolate marks',
        chat({ title: 'الصف' }),
        msg({ senderName: '+964 770 123 4567', body: 'مرحبا' }),
        { lang: 'ar' },
        { title: 'الصف', body: '+964 770 123 4567: مرحبا' },
      ],
      ['Arabic generic text', chat({ title: null }), msg(), { lang: 'ar', preview: false }, { title: 'رسالة جديدة', body: 'رسالة جديدة' }],
      [
        'muted until the past notifies',
        chat({ notifyMutedUntil: new Date(NOW - 1).toISOString() }),
        msg(),
        {},
        { title: 'Class 5A', body: 'Sara: hi' },
      ],
      ['unreadable mute time notifies', chat({ notifyMutedUntil: 'soon' }), msg(), {}, { title: 'Class 5A', body: 'Sara: hi' }],
      ['focused window', chat(), msg(), { focused: true }, null],
      ['own message', chat(), msg({ senderId: 'me' }), {}, null],
      ['deleted message', chat(), msg({ deletedAt: '2024-06-01T00:00:00Z' }), {}, null],
      ['muted into the future', chat({ notifyMutedUntil: new Date(NOW + 60_000).toISOString() }), msg(), {}, null],
      ['a group commit is no message', chat(), msg({ kind: 'mls_commit', body: 'AAAA' }), {}, null],
    ]
  for (const [name, c, m, x, want] of cases) {
    assert.deepEqual(notificationFor(c, m, ctx(x)), want && { chatId: c.id, ...want }, name)
  }
})

test('the body is cut on a code-point boundary', () => {
  const emojiAt119 = 'a'.repeat(119) + '😀' + 'tail'
  const body = notificationFor(chat({ kind: 'channel' }), msg({ body: emojiAt119 }), ctx())!.body
  assert.equal(body, 'a'.repeat(119))
  assert.equal(cutText('a'.repeat(118) + '😀b', 120), 'a'.repeat(118) + '😀')
  assert.equal(cutText('short', 120), 'short')
  assert.equal(cutText('😀😀', 1), '')
})

test('newMessages primes on the first load, then collects only newer last messages', () => {
  const seen = new Map<string, number>()
  const list = (a: number, b?: number): PolicyChat[] => [
    chat({ id: 'a', lastMessage: msg({ seq: a }) }),
    ...(b === undefined ? [] : [chat({ id: 'b', lastMessage: msg({ seq: b }) })]),
    chat({ id: 'empty', lastMessage: null }),
  ]
  assert.deepEqual(newMessages(list(5, 7), seen, true), [])
  assert.deepEqual(
    [...seen],
    [
      ['a', 5],
      ['b', 7],
    ],
  )
  assert.deepEqual(newMessages(list(4, 7), seen, false), [], 'a smaller seq (deleted last message)')
  assert.equal(seen.get('a'), 5)
  assert.deepEqual(
    newMessages(list(6, 9), seen, false).map((x) => [x.chat.id, x.message.seq]),
    [
      ['a', 6],
      ['b', 9],
    ],
  )
  const fresh = new Map([['a', 6]])
  assert.deepEqual(
    newMessages(list(6, 3), fresh, false).map((x) => x.chat.id),
    ['b'],
    'a chat new to the list',
  )
})

test('unreadTotal skips chats muted now and counts them again once the mute ends', () => {
  const until = new Date(NOW + 1000).toISOString()
  const chats = [chat({ unread: 3 }), chat({ id: 'm', unread: 4, notifyMutedUntil: until }), chat({ id: 'z', unread: 0 })]
  assert.equal(unreadTotal(chats, NOW), 3)
  assert.equal(unreadTotal(chats, NOW + 1000), 7)
  assert.equal(unreadTotal([chat({ unread: Number.NaN }), chat({ unread: -2 }), chat({})], NOW), 0)
})

test('seen counts', () => {
  const roles: [c: PolicyChat, seen: boolean, notice: boolean][] = [
    [chat({ kind: 'channel', orgId: 'o', role: 'owner' }), true, false],
    [chat({ kind: 'channel', orgId: 'o', role: 'admin' }), true, false],
    [chat({ kind: 'channel', orgId: 'o', role: 'member' }), false, true],
    [chat({ kind: 'channel', orgId: null, role: 'owner' }), false, false],
    [chat({ kind: 'group', orgId: 'o', role: 'admin' }), false, false],
  ]
  for (const [c, seen, notice] of roles) {
    assert.equal(showsSeenCounts(c), seen, JSON.stringify(c))
    assert.equal(asksSeenNotice(c), notice, JSON.stringify(c))
  }
  const eligible = Array.from({ length: 150 }, (_, i) => msg({ seq: i + 1 }))
  const noise = [msg({ seq: 0 }), msg({ seq: -1 }), msg({ seq: 1.5 }), msg({ seq: 151, deletedAt: 'x' }), msg({ seq: 152, local: true })]
  const asked = seqsToAsk([...eligible, ...noise])
  assert.equal(asked.length, 100)
  assert.deepEqual([asked[0], asked[99]], [51, 150])
})

test('foreground follows the document visibility', () => {
  const listeners = new Set<() => void>()
  const doc = {
    visibilityState: 'hidden',
    addEventListener: (_: 'visibilitychange', l: () => void) => listeners.add(l),
    removeEventListener: (_: 'visibilitychange', l: () => void) => listeners.delete(l),
  }
  let calls = 0
  const stop = onForeground(() => calls++, doc)
  assert.equal(isForeground(doc), false)
  for (const l of listeners) l()
  doc.visibilityState = 'visible'
  for (const l of listeners) l()
  assert.equal(isForeground(doc), true)
  assert.equal(calls, 1)
  stop()
  assert.equal(listeners.size, 0)
  assert.equal(isForeground(null), false)
})
