import { test } from 'node:test'
import assert from 'node:assert/strict'
import type { PolicyChat, PolicyMessage } from '@/platform/notifications/types'
import { appName } from '@/shared/texts/brand'
import { NotificationGate, menuRoute, shellLabels, shortcutAction, subscribeShellEvent } from './adapters'

test('labels in English and Arabic: product names, ellipsis, the unread pattern kept for the shell', () => {
  const en = shellLabels('en')
  assert.equal(Object.keys(en).length, 19)
  assert.deepEqual(
    { appName: en.appName, show: en.show, quit: en.quit, newChat: en.newChat, settings: en.settings, unread: en.unread },
    { appName: 'Vesket', show: 'Show Vesket', quit: 'Quit Vesket', newChat: 'New chat', settings: 'Settings\u2026', unread: '{n} unread' },
  )
  for (const lang of ['ar', 'ckb'] as const) {
    const labels = shellLabels(lang)
    assert.equal(labels.appName, appName(lang))
    assert.ok(labels.show.includes(appName(lang)), labels.show)
    assert.ok(labels.unread.includes('{n}'), labels.unread)
    // The system draws these texts: the page's isolate marks would show up in them as characters.
    for (const [name, text] of Object.entries(labels)) assert.doesNotMatch(text, /[\u2066-\u2069]/, `${lang}.${name}: ${text}`)
  }
})

const chat = (id: string, seq: number | null, over: Partial<PolicyChat> = {}): PolicyChat => ({
  id,
  kind: 'direct',
  title: `Chat ${id}`,
  unread: 0,
  lastMessage: seq === null ? null : ({ seq, senderId: 'peer', senderName: `Peer ${id}`, kind: 'text', body: `m${seq}` } as PolicyMessage),
  notifyMutedUntil: null,
  ...over,
})
const ctx = { lang: 'en', preview: true, focused: false, now: 0 }
const loaded = { loaded: true, pendingSenders: {} }
const cached = { loaded: false, pendingSenders: {} }

test('notifications: nothing for the list found at sign-in, then one per chat for its latest message', () => {
  const gate = new NotificationGate()
  assert.deepEqual(gate.update([], 'me', loaded, ctx), [], 'an empty list primes nothing')
  assert.deepEqual(gate.update([chat('a', 3), chat('b', 5)], 'me', loaded, ctx), [], 'the first list')
  // Two new messages in a before the list changed: one notification, for the later.
  const after = gate.update([chat('a', 5), chat('b', 5), chat('c', 1)], 'me', loaded, ctx)
  assert.deepEqual(
    after.map((n) => [n.chatId, n.body]),
    [
      ['a', 'm5'],
      ['c', 'm1'],
    ],
  )
  assert.deepEqual(gate.update([chat('a', 5), chat('b', 5), chat('c', 1)], 'me', loaded, ctx), [], 'nothing new')
})

test('notifications at start: the cached list and then the first list from the server are both what was found', () => {
  const gate = new NotificationGate()
  assert.deepEqual(gate.update([chat('a', 3), chat('b', 5)], 'me', cached, ctx), [], 'the cached list')
  // What changed while the app was closed comes with the first list read from the server.
  assert.deepEqual(gate.update([chat('a', 7), chat('b', 5), chat('c', 2)], 'me', cached, ctx), [], 'a frame before the list was read')
  assert.deepEqual(gate.update([chat('a', 9), chat('b', 6), chat('c', 2)], 'me', loaded, ctx), [], 'the first list from the server')
  assert.deepEqual(
    gate.update([chat('a', 10), chat('b', 6), chat('c', 2)], 'me', loaded, ctx).map((n) => n.chatId),
    ['a'],
  )
})

test('notifications: a sealed last message waits until its sender is known; the own one raises nothing', () => {
  const gate = new NotificationGate()
  gate.update([chat('a', 1), chat('b', 1)], 'me', loaded, ctx)
  const sealed = (id: string, seq: number, senderId: string | null) => {
    const c = chat(id, seq)
    c.lastMessage!.senderId = senderId
    return c
  }
  const waiting = { loaded: true, pendingSenders: { a: 2, b: 2 } }
  assert.deepEqual(gate.update([sealed('a', 2, null), sealed('b', 2, null)], 'me', waiting, ctx), [], 'senders not known yet')
  const known = gate.update([sealed('a', 2, 'me'), sealed('b', 2, 'peer')], 'me', loaded, ctx)
  assert.deepEqual(
    known.map((n) => n.chatId),
    ['b'],
    'the own message stays silent, the other one notifies once known',
  )
})

test('notifications: the policy filters (own message, muted chat, focused window)', () => {
  const gate = new NotificationGate()
  gate.update([chat('a', 1), chat('b', 1), chat('c', 1)], 'me', loaded, ctx)
  const own = chat('a', 2)
  own.lastMessage!.senderId = 'me'
  const muted = chat('b', 2, { notifyMutedUntil: new Date(60_000).toISOString() })
  assert.deepEqual(
    gate.update([own, muted, chat('c', 2)], 'me', loaded, ctx).map((n) => n.chatId),
    ['c'],
  )
  assert.deepEqual(gate.update([chat('c', 3)], 'me', loaded, { ...ctx, focused: true }), [])
  // A message considered while focused is not raised later.
  assert.deepEqual(gate.update([chat('c', 3)], 'me', loaded, ctx), [])
})

test('notifications: signing out and in again, or another user signing in, primes afresh', () => {
  const gate = new NotificationGate()
  gate.update([chat('a', 1)], 'me', loaded, ctx)
  assert.equal(gate.update([chat('a', 2)], 'me', loaded, ctx).length, 1)
  assert.deepEqual(gate.update([chat('a', 2)], '', loaded, ctx), [])
  assert.deepEqual(gate.update([chat('a', 9)], 'me', loaded, ctx), [], 'the list at the new sign-in')
  assert.equal(gate.update([chat('a', 10)], 'me', loaded, ctx).length, 1)
  assert.deepEqual(gate.update([chat('a', 12)], 'you', loaded, ctx), [], "another user's first list")
})

test('tray menu choices', () => {
  assert.equal(menuRoute('new-chat'), '/new')
  assert.equal(menuRoute('settings'), '/settings')
  assert.equal(menuRoute('quit'), null)
  assert.equal(menuRoute({ id: 'new-chat' }), null)
})

test('shortcut actions against the latest state', () => {
  const chats = [{ id: 'a' }, { id: 'b/c' }, { id: 'd' }]
  const on: Parameters<typeof shortcutAction>[1] = { path: '/chat/a', chats, signedIn: true }
  const cases: [string, Parameters<typeof shortcutAction>[0], typeof on, ReturnType<typeof shortcutAction>][] = [
    ['new chat', { kind: 'newChat' }, on, { kind: 'push', path: '/new' }],
    ['settings', { kind: 'settings' }, on, { kind: 'push', path: '/settings' }],
    ['second chat, id escaped', { kind: 'openChat', index: 1 }, on, { kind: 'push', path: '/chat/b%2Fc' }],
    ['fifth of three chats', { kind: 'openChat', index: 4 }, on, null],
    ['back from a chat', { kind: 'back' }, on, { kind: 'backToList' }],
    ['back on the list', { kind: 'back' }, { ...on, path: '/' }, null],
    ['back over a sheet', { kind: 'back' }, { ...on, sheetOpen: true }, null],
    ['new chat over a sheet', { kind: 'newChat' }, { ...on, sheetOpen: true }, { kind: 'push', path: '/new' }],
    ['signed out', { kind: 'newChat' }, { ...on, signedIn: false }, null],
    ['no shortcut', null, on, null],
  ]
  for (const [name, shortcut, latest, want] of cases) assert.deepEqual(shortcutAction(shortcut, latest), want, name)
})

/** A shell whose subscriptions resolve when the test says so. */
function fakeShell() {
  const handlers = new Map<number, (p: unknown) => void>()
  const pending: (() => void)[] = []
  let next = 1
  let unlistened = 0
  const listen = (_event: string, handler: (p: unknown) => void) =>
    new Promise<() => Promise<void>>((resolve) => {
      const id = next++
      handlers.set(id, handler)
      pending.push(() =>
        resolve(async () => {
          handlers.delete(id)
          unlistened++
        }),
      )
    })
  return {
    listen,
    emit: (p: unknown) => [...handlers.values()].forEach((h) => h(p)),
    resolveAll: async () => {
      pending.splice(0).forEach((r) => r())
      await new Promise((r) => setImmediate(r))
    },
    get live() {
      return handlers.size
    },
    get unlistened() {
      return unlistened
    },
  }
}

test('a subscription ended before it resolved is released when it resolves, and delivers nothing', async () => {
  const shell = fakeShell()
  const got: unknown[] = []
  // Mounted, unmounted before the subscription resolved, mounted again (what a strict-mode render does).
  const first = subscribeShellEvent(shell.listen, 'desktop:menu', (p) => got.push(['first', p]))
  first()
  const second = subscribeShellEvent(shell.listen, 'desktop:menu', (p) => got.push(['second', p]))
  shell.emit('new-chat')
  await shell.resolveAll()
  assert.equal(shell.live, 1, 'only the second subscription is left')
  assert.equal(shell.unlistened, 1)
  shell.emit('settings')
  assert.deepEqual(got, [
    ['second', 'new-chat'],
    ['second', 'settings'],
  ])
  second()
  second()
  await new Promise((r) => setImmediate(r))
  assert.equal(shell.live, 0)
  assert.equal(shell.unlistened, 2, 'released once')
})

test('a failing subscribe or unsubscribe is ignored: nothing escapes, and a late handler delivers nothing', async () => {
  const escaped: unknown[] = []
  const onUnhandled = (reason: unknown) => escaped.push(reason)
  process.on('unhandledRejection', onUnhandled)
  try {
    const got: unknown[] = []
    const rejected = subscribeShellEvent(
      () => Promise.reject(new Error('no shell')),
      'e',
      (p) => got.push(p),
    )
    const throwing = subscribeShellEvent(
      () => {
        throw new Error('no shell')
      },
      'e',
      (p) => got.push(p),
    )
    let emit: (p: unknown) => void = () => {}
    let unlistenCalls = 0
    const failingUnlisten = subscribeShellEvent(
      (_event, handler: (p: unknown) => void) => {
        emit = handler
        return Promise.resolve(() => {
          unlistenCalls++
          return Promise.reject(new Error('gone'))
        })
      },
      'e',
      (p) => got.push(p),
    )
    await new Promise((r) => setImmediate(r))
    emit('before')
    rejected()
    throwing()
    failingUnlisten()
    failingUnlisten()
    emit('after')
    // Rejections left unhandled are reported after the turn that made them.
    await new Promise((r) => setTimeout(r, 0))
    await new Promise((r) => setImmediate(r))
    assert.deepEqual(got, ['before'], 'delivery stops when the subscription ends')
    assert.equal(unlistenCalls, 1, 'the shell is asked once to end it')
    assert.deepEqual(escaped, [], 'no rejection left unhandled')
  } finally {
    process.off('unhandledRejection', onUnhandled)
  }
})
