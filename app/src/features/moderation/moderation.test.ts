import assert from 'node:assert/strict'
import { test } from 'node:test'
import type { AdminAppeal, AdminReport } from '@/platform/api/contract/moderation'
import { impersonationClose, limitUserBody, statValue, figuresDays } from './console-model'
import { documentRoute, fetchedDocument } from './documents'
import { appealNote, appealState, isViral, limitKindKey, limitReasonKey, shortDateTime } from './limits'
import {
  appliesTo,
  isTypingTarget,
  needsTwoReporters,
  queueCommand,
  queueItems,
  queueRequest,
  reportButtons,
  reportReasonKey,
  type KeyPress,
  type QueueCommand,
  type QueueItem,
} from './queue'
import { initialQueue, reduceQueue, selectedItem, type QueueState } from './queue-model'

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  shiftKey: false,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  ...mods,
})

test('queue keys', () => {
  const CASES: [string, KeyPress, boolean, QueueCommand | null][] = [
    ['j', press('j'), false, 'next'],
    ['ArrowDown', press('ArrowDown'), false, 'next'],
    ['k', press('k'), false, 'prev'],
    ['ArrowUp', press('ArrowUp'), false, 'prev'],
    ['l', press('l'), false, 'limitDay'],
    ['Caps Lock L without Shift', press('L'), false, 'limitDay'],
    ['Shift+L', press('L', { shiftKey: true }), false, 'limitWeek'],
    ['b alone', press('b'), false, null],
    ['Shift+B', press('B', { shiftKey: true }), false, 'ban'],
    ['d', press('d'), false, 'dismiss'],
    ['Shift+D', press('D', { shiftKey: true }), false, null],
    ['x', press('x'), false, 'delete'],
    ['c', press('c'), false, 'close'],
    ['a', press('a'), false, 'lift'],
    ['r', press('r'), false, 'keep'],
    ['Ctrl+D', press('d', { ctrlKey: true }), false, null],
    ['Meta+J', press('j', { metaKey: true }), false, null],
    ['Alt+X', press('x', { altKey: true }), false, null],
    ['typing in a field', press('d'), true, null],
    ['other key', press('q'), false, null],
    ['Enter', press('Enter'), false, null],
  ]
  for (const [name, p, typing, want] of CASES) assert.equal(queueCommand(p, typing), want, name)
  assert.equal(isTypingTarget({ tagName: 'input' }), true)
  assert.equal(isTypingTarget({ tagName: 'TEXTAREA' }), true)
  assert.equal(isTypingTarget({ tagName: 'DIV', isContentEditable: true }), true)
  assert.equal(isTypingTarget({ tagName: 'BODY', isContentEditable: false }), false)
  assert.equal(isTypingTarget(null), false)
})

const report = (id: string, over: Partial<AdminReport> = {}): AdminReport => ({
  id,
  reason: 'spam',
  kind: 'message',
  sameTarget: 1,
  snapshot: {},
  note: null,
  reporterName: 'R',
  chatId: 'chat-1',
  reporters: 1,
  ...over,
})
const appeal = (id: string): AdminAppeal => ({
  id,
  displayName: 'A',
  reports: 0,
  limit: { kind: 'links', endsAt: null, reason: 'staff' },
  note: 'n',
})
const asReport = (r: AdminReport) => queueItems([], [r])[0] as Extract<QueueItem, { type: 'report' }>

test('which commands apply, and what they send', () => {
  const ALL: QueueCommand[] = ['dismiss', 'delete', 'limitDay', 'limitWeek', 'ban', 'close', 'lift', 'keep']
  const CASES: [string, QueueItem, QueueCommand[]][] = [
    ['message report', asReport(report('1')), ['dismiss', 'delete', 'limitDay', 'limitWeek', 'ban', 'close']],
    ['user report outside a chat', asReport(report('1', { kind: 'user', chatId: null })), ['dismiss', 'limitDay', 'limitWeek', 'ban']],
    ['chat report', asReport(report('1', { kind: 'chat' })), ['dismiss', 'close']],
    ['device claim, one reporter', asReport(report('1', { reason: 'unverified_commit', kind: 'user', chatId: 'g' })), ['dismiss', 'close']],
    [
      'device claim, two reporters',
      asReport(report('1', { reason: 'unverified_commit', kind: 'user', chatId: 'g', reporters: 2 })),
      ['dismiss', 'limitDay', 'limitWeek', 'ban', 'close'],
    ],
    ['appeal', queueItems([appeal('9')], [])[0]!, ['lift', 'keep']],
  ]
  for (const [name, item, want] of CASES)
    assert.deepEqual(
      ALL.filter((c) => appliesTo(c, item)),
      want,
      name,
    )

  const r = asReport(report('r1'))
  assert.deepEqual(
    ALL.map((c) => queueRequest(c, r)?.body ?? null),
    [
      { action: 'dismiss' },
      { action: 'delete_message' },
      { action: 'limit_user', hours: 24 },
      { action: 'limit_user', hours: 168 },
      { action: 'ban_user' },
      { action: 'close_chat' },
      null,
      null,
    ],
  )
  const a = queueItems([appeal('9')], [])[0]!
  assert.deepEqual(queueRequest('lift', a), { kind: 'decide', appealId: '9', body: { decision: 'lift' } })
  assert.deepEqual(queueRequest('keep', a), { kind: 'decide', appealId: '9', body: { decision: 'keep' } })
  assert.equal(queueRequest('next', a), null)

  const claim = asReport(report('1', { reason: 'unverified_commit', kind: 'user' }))
  assert.equal(needsTwoReporters(claim), true)
  assert.deepEqual(
    reportButtons(claim, true).map((b) => b.label),
    ['dismiss', 'closeChat'],
  )
  assert.deepEqual(
    reportButtons(r, false).map((b) => b.label),
    ['dismiss', 'deleteMessage', 'limitDay', 'banUser', 'closeChat'],
  )
  assert.deepEqual(
    reportButtons(r, true).map((b) => b.label),
    ['dismiss', 'deleteMessage', 'limitDay', 'limitWeek', 'banUser', 'closeChat'],
  )
  assert.equal(reportReasonKey('child_safety'), 'reasonChild')
  assert.equal(reportReasonKey('toString'), 'reasonOther')
})

test('the queue keeps its selection on the item read while reports arrive at the front', () => {
  const key = (k: string, mods: Partial<KeyPress> = {}, typing = false) => ({
    type: 'key' as const,
    press: press(k, mods),
    typing,
    queueShown: true,
  })
  let s: QueueState = reduceQueue(initialQueue, { type: 'items', items: queueItems([], [report('r1'), report('r2'), report('r3')]) }).state
  s = reduceQueue(s, key('j')).state
  assert.equal(selectedItem(s)?.key, 'report-r2')

  // Two new reports arrive at the front; the moderator still reads r2 and bans with Shift+B.
  s = reduceQueue(s, { type: 'items', items: queueItems([], [report('n1'), report('n2'), report('r1'), report('r2'), report('r3')]) }).state
  assert.equal(selectedItem(s)?.key, 'report-r2')
  const ban = reduceQueue(s, key('B', { shiftKey: true }))
  assert.equal(ban.handled, true)
  assert.deepEqual(ban.run, { itemKey: 'report-r2', request: { kind: 'resolve', reportId: 'r2', body: { action: 'ban_user' } } })

  // A second press while the ban runs does nothing, and its default is left alone.
  const again = reduceQueue(ban.state, key('x'))
  assert.equal(again.run, null)
  assert.equal(again.handled, false)
  assert.equal(reduceQueue(ban.state, { type: 'button', key: 'report-r3', command: 'dismiss' }).run, null)

  // After the ban, r2 is gone: the selection stays at its place, on the item that followed it.
  s = reduceQueue(ban.state, { type: 'items', items: queueItems([], [report('n1'), report('n2'), report('r1'), report('r3')]) }).state
  s = reduceQueue(s, { type: 'settled' }).state
  assert.equal(selectedItem(s)?.key, 'report-r3')

  // r3 is resolved while more reports arrive at the front: the selection goes to r3's follower,
  // not to whatever now stands at r3's old place.
  s = reduceQueue(s, {
    type: 'items',
    items: queueItems([], [report('n0'), report('n1'), report('n2'), report('r1'), report('r3'), report('r4')]),
  }).state
  s = reduceQueue(s, {
    type: 'items',
    items: queueItems([appeal('a9')], [report('n0'), report('n1'), report('n2'), report('r1'), report('r4')]),
  }).state
  assert.equal(selectedItem(s)?.key, 'report-r4')

  // Its place was the last one: a shorter list clamps it.
  s = reduceQueue(s, { type: 'items', items: queueItems([], [report('n1')]) }).state
  assert.equal(selectedItem(s)?.key, 'report-n1')
})

test('queue keys the queue does not act on keep their default', () => {
  const items = queueItems([appeal('a1')], [report('r1', { kind: 'chat' })])
  const s = reduceQueue(initialQueue, { type: 'items', items }).state
  const k = (state: QueueState, p: KeyPress, over: { typing?: boolean; queueShown?: boolean } = {}) =>
    reduceQueue(state, { type: 'key', press: p, typing: over.typing ?? false, queueShown: over.queueShown ?? true })

  const CASES: [string, QueueState, KeyPress, { typing?: boolean; queueShown?: boolean }, boolean, string | null][] = [
    ['arrow on the users tab', s, press('ArrowDown'), { queueShown: false }, false, null],
    ['typing in the phone field', s, press('d'), { typing: true }, false, null],
    ['d on an appeal', s, press('d'), {}, false, null],
    ['a on an appeal', s, press('a'), {}, true, 'appeal-a1'],
    ['unknown key', s, press('q'), {}, false, null],
    ['empty queue', initialQueue, press('j'), {}, false, null],
    ['ban on a chat report', reduceQueue(s, { type: 'select', key: 'report-r1' }).state, press('B', { shiftKey: true }), {}, false, null],
  ]
  for (const [name, state, p, over, handled, runs] of CASES) {
    const out = k(state, p, over)
    assert.equal(out.handled, handled, name)
    assert.equal(out.run?.itemKey ?? null, runs, name)
  }
  const last = k(reduceQueue(s, { type: 'select', key: 'report-r1' }).state, press('j'))
  assert.equal(last.handled, true, "j on the last item is still the queue's key")
  assert.equal(selectedItem(last.state)?.key, 'report-r1', 'and keeps the selection there')
  assert.equal(last.scrollTo, 'report-r1')
  const pressed = reduceQueue(s, { type: 'button', key: 'report-r1', command: 'close' })
  assert.equal(selectedItem(pressed.state)?.key, 'report-r1', "a card's button selects its card")
  assert.equal(pressed.run?.request.kind, 'resolve')
})

test('documents from untrusted files open only as PDF or raster images', () => {
  const ROUTES: [string, { url: string | null; proxied: boolean } | null, string][] = [
    ['https link', { url: 'https://files.example/d/1?sig=x', proxied: false }, 'link'],
    ['http link', { url: 'http://files.example/d/1', proxied: false }, 'fetch'],
    ['javascript link', { url: 'javascript:alert(1)', proxied: false }, 'fetch'],
    ['proxied', { url: 'https://files.example/d/1', proxied: true }, 'fetch'],
    ['no link', { url: null, proxied: false }, 'fetch'],
    ['no answer', null, 'fetch'],
  ]
  for (const [name, link, want] of ROUTES) assert.equal(documentRoute(link).kind, want, name)

  const TYPES: [string | null, string | null][] = [
    ['application/pdf', 'application/pdf'],
    ['Image/PNG; charset=binary', 'image/png'],
    ['image/jpg', 'image/jpeg'],
    ['image/webp', 'image/webp'],
    ['image/svg+xml', null],
    ['text/html', null],
    ['text/html; charset=utf-8', null],
    ['application/xhtml+xml', null],
    ['application/octet-stream', null],
    ['', null],
    [null, null],
  ]
  for (const [type, want] of TYPES) {
    const got = fetchedDocument(type)
    assert.deepEqual(got, want ? { kind: 'open', type: want } : { kind: 'download', type: 'application/octet-stream' }, String(type))
  }
})

test('limits, appeals and forwards', () => {
  assert.equal(isViral(4), false)
  assert.equal(isViral(5), true)
  assert.equal(isViral(undefined), false)
  assert.equal(appealNote('x'), null)
  assert.equal(appealNote('  ok '), 'ok')
  assert.equal(appealNote(' 😀 '), null, 'one emoji is one character')
  assert.equal(appealState({ appeal: null }), 'none')
  assert.equal(appealState({ appeal: { status: 'open', note: 'n', createdAt: '' } }), 'open')
  assert.equal(appealState({ appeal: { status: 'kept', note: 'n', createdAt: '' } }), 'kept')
  assert.equal(limitKindKey('forwards'), 'limitKindForwards')
  assert.equal(limitKindKey('constructor'), null)
  assert.equal(limitReasonKey('signal_links'), 'limitReasonSignal')
  const at = new Date(2030, 2, 4, 7, 5)
  assert.equal(shortDateTime(at, 'en'), '04/03, 07:05')
  assert.match(shortDateTime(at, 'ar'), /[\u0660-\u0669]/u)
  assert.equal(shortDateTime('not a date', 'en'), '')
})

test('console figures and actions', () => {
  assert.equal(statValue({ users: 12 }, 'users'), 12)
  assert.equal(statValue({ users: 12 }, 'activeDay'), '–')
  assert.equal(statValue(null, 'users'), '–')
  assert.deepEqual(limitUserBody(), { kinds: ['strangers', 'links', 'forwards'], hours: 24, note: 'admin panel' })
  assert.deepEqual(impersonationClose({ targetId: 'c1', similarName: 'Ministry of Health' }), {
    chatId: 'c1',
    close: { reason: 'impersonation: Ministry of Health' },
    then: { status: 'actioned' },
  })
  assert.equal(figuresDays(null), 30)
  assert.equal(figuresDays({ days: 7 }), 7)
})
