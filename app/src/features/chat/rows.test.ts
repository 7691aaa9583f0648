import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import type { Message } from '@/platform/api/contract/messages'
import type { MediaRef } from '@/platform/mls/payload'
import type { OutboxItem } from '@/platform/outbox/items'
import { boundT } from '@/shared/texts/lookup'
import {
  assembleRows,
  entryToRow,
  importedRows,
  LOCAL_SEQ_BASE,
  localDay,
  localDayCached,
  messageRow,
  mlsRows,
  outboxRows,
  rowTick,
  sharedMessageRow,
  tickFor,
  withDaySeparators,
  type ChatEntry,
  type ChatItem,
  type EntryContext,
} from './rows'

const ME = 'u-me'
// Sara's name carries a right-to-left override: it is drawn without it, and every name isolated.
const names: Record<string, string> = { 'u-ali': 'Ali', 'u-sara': 'Sa\u202Era' }
/** Shows the key and its values, so that the table checks both. */
const fakeT = (key: string, vars?: Record<string, unknown>) => (vars ? `${key}${JSON.stringify(vars)}` : key)
const ctxOf = (chatKind: 'direct' | 'group', lang = 'en'): EntryContext => ({
  t: fakeT as EntryContext['t'],
  lang,
  userId: ME,
  chatId: 'c1',
  chatKind,
  chatTitle: 'Family',
  memberName: (id) => names[id],
})

const media: MediaRef = {
  fileId: '0b6c2f0e-8f41-4a38-9d3c-0d1bb7d3b2a1',
  key: 'k',
  digest: 'd',
  size: 2048,
  kind: 'file',
  mime: 'image/png',
  name: 'p.png',
  width: 10,
  height: 20,
}
const at = Date.UTC(2030, 0, 2, 8, 30)
const e = (kind: ChatEntry['kind'], more: Record<string, unknown> = {}): ChatEntry =>
  ({ seq: 7, sentAt: at, senderId: 'u-ali', mine: false, kind, ...more }) as ChatEntry

describe('ChatEntry to row', () => {
  // [name, entry, chat kind, expected row kind, expected body]
  const CASES: [string, ChatEntry, 'direct' | 'group', ChatItem['kind'] | null, string | null][] = [
    ['text', e('text', { text: 'hi' }), 'group', 'text', 'hi'],
    ['text, uncertified', e('text', { text: 'hi', certified: false }), 'group', 'text', 'senderUnverified\nhi'],
    [
      'text, sealed without proof',
      e('text', { text: 'hi', certified: false, uncertifiedSealed: true }),
      'group',
      'text',
      'sealedUncertified\nhi',
    ],
    ['media with caption', e('media', { media, caption: 'look' }), 'group', 'text', 'look'],
    ['media without caption', e('media', { media }), 'group', 'text', null],
    [
      'media uncertified, no caption: warning alone',
      e('media', { media, caption: '  ', certified: false }),
      'group',
      'text',
      'senderUnverified',
    ],
    ['sticker', e('sticker', { sticker: { pack: 'basics', sticker: 'wave' } }), 'group', 'sticker', null],
    ['undecryptable', e('undecryptable', { senderId: null }), 'group', 'text', 'cantDecrypt'],
    ['unsupported', e('unsupported'), 'group', 'text', 'mlsUnsupported'],
    [
      'devices added, direct, other',
      e('devices_added', { userIds: ['u-ali'] }),
      'direct',
      'mls_notice',
      'mlsDevicesAdded{"name":"Family"}',
    ],
    ['devices added, direct, mine', e('devices_added', { userIds: [ME] }), 'direct', 'mls_notice', 'mlsMyDeviceAdded'],
    ['devices removed, direct, mine', e('devices_removed', { userIds: ['u-ali', ME] }), 'direct', 'mls_notice', 'mlsMyDeviceRemoved'],
    [
      'devices removed, direct, other',
      e('devices_removed', { userIds: ['u-ali'] }),
      'direct',
      'mls_notice',
      'mlsDevicesRemoved{"name":"Family"}',
    ],
    ['devices added, group: not listed', e('devices_added', { userIds: ['u-ali'] }), 'group', null, null],
    ['devices removed, group: not listed', e('devices_removed', { userIds: [ME] }), 'group', null, null],
    ['removed, group', e('removed'), 'group', 'mls_notice', 'mlsNotInGroup'],
    ['removed, direct', e('removed'), 'direct', 'mls_notice', 'mlsDeviceRemoved'],
    ['migrated after plain messages', e('migrated'), 'direct', 'mls_notice', 'mlsMigrated'],
    ['migrated as the first message (nothing earlier): not listed', e('migrated', { seq: 1 }), 'group', null, null],
    ['migrated as the first message of a direct chat: not listed', e('migrated', { seq: 1 }), 'direct', null, null],
    [
      'members added',
      e('members_added', { userIds: [ME, 'u-sara', 'u-x'] }),
      'group',
      'mls_notice',
      'mlsMembersAdded{"name":"\u2068Ali\u2069","names":"you, \u2068Sara\u2069, someone"}',
    ],
    [
      'members removed by me',
      e('members_removed', { senderId: ME, userIds: ['u-sara'] }),
      'group',
      'mls_notice',
      'mlsMembersRemoved{"name":"you","names":"\u2068Sara\u2069"}',
    ],
    ['member left', e('member_left'), 'group', 'mls_notice', 'mlsMemberLeft{"name":"\u2068Ali\u2069"}'],
    [
      'made admin',
      e('role_changed', { userId: ME, role: 'admin' }),
      'group',
      'mls_notice',
      'mlsMadeAdmin{"name":"\u2068Ali\u2069","target":"you"}',
    ],
    [
      'made member',
      e('role_changed', { userId: 'u-sara', role: 'member' }),
      'group',
      'mls_notice',
      'mlsMadeMember{"name":"\u2068Ali\u2069","target":"\u2068Sara\u2069"}',
    ],
    ['unverified change', e('unverified_change'), 'group', 'mls_notice', 'mlsUnverifiedChange'],
  ]
  for (const [name, entry, chatKind, kind, body] of CASES) {
    test(name, () => {
      const row = entryToRow(entry, ctxOf(chatKind))
      if (kind === null) return assert.equal(row, null)
      assert.ok(row)
      assert.deepEqual([row.id, row.kind, row.body, row.seq], ['mls-7', kind, body, 7])
      assert.equal(row.createdAt, new Date(at).toISOString())
    })
  }

  test("an undecryptable entry has the empty sender; a media row carries the reference's fields", () => {
    assert.equal(entryToRow(e('undecryptable', { senderId: null }), ctxOf('group'))?.senderId, '')
    const row = entryToRow(e('media', { media }), ctxOf('group'))!
    assert.deepEqual(row.attachment, {
      fileId: media.fileId,
      kind: 'file',
      mime: 'image/png',
      size: 2048,
      name: 'p.png',
      expired: false,
      durationMs: null,
      width: 10,
      height: 20,
      preview: null,
    })
  })

  test('a sticker carries its reference as meta, with the warning when unverified', () => {
    const sticker = { pack: 'basics', sticker: 'wave' }
    assert.deepEqual(entryToRow(e('sticker', { sticker }), ctxOf('group'))?.meta, sticker)
    assert.deepEqual(entryToRow(e('sticker', { sticker, certified: false }), ctxOf('group'))?.meta, {
      ...sticker,
      unverified: 'senderUnverified',
    })
  })

  test('names are joined with the Arabic comma outside English, with real texts', () => {
    const ctx = { ...ctxOf('group', 'ar'), t: boundT('ar') }
    const row = entryToRow(e('members_added', { userIds: ['u-sara', 'u-x'] }), ctx)!
    assert.match(row.body!, /Sara.*، /u)
    const en = { ...ctxOf('group'), t: boundT('en') }
    assert.equal(entryToRow(e('undecryptable'), en)?.body, '🔒 Could not be decrypted on this phone')
  })

  test('MLS rows are sorted by seq and media references are kept by row id', () => {
    const entries = [
      { ...e('media', { media }), seq: 9 },
      { ...e('text', { text: 'a' }), seq: 3 },
      { ...e('devices_added', { userIds: ['u-ali'] }), seq: 5 },
    ] as ChatEntry[]
    const { rows, media: kept } = mlsRows(entries, ctxOf('group'))
    assert.deepEqual(
      rows.map((r) => r.id),
      ['mls-3', 'mls-9'],
    )
    assert.deepEqual([...kept.keys()], ['mls-9'])
    assert.equal(kept.get('mls-9'), media)
  })
})

const item = (clientId: string, more: Partial<OutboxItem> = {}): OutboxItem => ({
  clientId,
  chatId: 'c1',
  createdAt: at,
  tries: 0,
  nextAt: 0,
  ...more,
})
const msg = (seq: number, clientId: string): Message => ({
  id: `m${seq}`,
  chatId: 'c1',
  seq,
  senderId: ME,
  senderName: '',
  clientId,
  kind: 'text',
  body: `b${seq}`,
  meta: null,
  forwards: 0,
  deletedAt: null,
  editedAt: null,
  createdAt: new Date(at).toISOString(),
})

describe('list assembly', () => {
  test('a message object maps to one row; a replaced message to a new row', () => {
    const m = msg(1, 'a')
    const row = sharedMessageRow(m)
    assert.deepEqual(row, messageRow(m))
    assert.equal(sharedMessageRow(m), row, 'the same row object again')
    const edited = { ...m, body: 'edited', editedAt: new Date(0).toISOString() }
    assert.equal(sharedMessageRow(edited).body, 'edited')
    assert.equal(sharedMessageRow(m).body, 'b1')
  })

  test('an outbox of other chats adds no rows', () => {
    const rows = [msg(1, 'a')].map(messageRow)
    assert.deepEqual(outboxRows([item('x', { chatId: 'other', body: 'elsewhere' })], rows, 'c1', ME), [])
  })

  test('outbox rows follow the real rows in queue order; one already answered is not drawn twice', () => {
    const rows = [msg(1, 'a'), msg(2, 'b')].map(messageRow)
    const queue = [
      item('b', { body: 'b2' }),
      item('x', { chatId: 'other', body: 'elsewhere' }),
      item('c', { body: 'third' }),
      item('d', { sticker: { pack: 'basics', sticker: 'wave' }, failed: 'cannot_message' }),
      item('f', { file: { uri: 'blob:1', name: 'doc.pdf', mime: 'application/pdf', kind: 'file', extra: {} } }),
    ]
    const list = assembleRows({ chatKind: 'direct', rows, outbox: queue, chatId: 'c1', userId: ME })
    assert.deepEqual(
      list.map((r) => r.id),
      ['m1', 'm2', 'local-c', 'local-d', 'local-f'],
    )
    const [c, d, f] = list.slice(2) as ChatItem[]
    assert.deepEqual([c!.seq, d!.seq, f!.seq], [LOCAL_SEQ_BASE, LOCAL_SEQ_BASE + 1, LOCAL_SEQ_BASE + 2])
    assert.ok(c!.seq > 2 && f!.seq < Number.MAX_SAFE_INTEGER)
    assert.deepEqual([c!.local, c!.body, c!.senderId, c!.kind], ['waiting', 'third', ME, 'text'])
    assert.deepEqual(
      [d!.local, d!.failedWhy, d!.kind, d!.meta],
      ['failed', 'cannot_message', 'sticker', { pack: 'basics', sticker: 'wave' }],
    )
    assert.deepEqual(f!.attachment, { fileId: '', kind: 'file', mime: 'application/pdf', size: 0, name: 'doc.pdf', expired: false })
  })

  test('an outbox item whose answer arrives turns into the real row: same count, no duplicate', () => {
    const queue = [item('a', { body: 'b1' })]
    const before = assembleRows({ chatKind: 'direct', rows: [], outbox: queue, chatId: 'c1', userId: ME })
    const after = assembleRows({ chatKind: 'direct', rows: [messageRow(msg(1, 'a'))], outbox: queue, chatId: 'c1', userId: ME })
    assert.deepEqual([before.length, after.length], [1, 1])
    assert.equal((after[0] as ChatItem).id, 'm1')
  })

  test('a forwarded media item shows its reference as the attachment', () => {
    const [row] = outboxRows([item('m', { media })], [], 'c1', ME)
    assert.equal(row?.attachment?.fileId, media.fileId)
    assert.equal(row?.attachment?.size, 2048)
  })

  test('imported lines come first: divider with the count, earlier, lines, end', () => {
    const lines = [
      { seq: 1, sender: 'A' },
      { seq: 2, sender: 'B' },
    ]
    const list = assembleRows({
      imported: { lines, hasEarlier: true },
      chatKind: 'direct',
      rows: [messageRow(msg(1, 'a'))],
      outbox: [],
      chatId: 'c1',
      userId: ME,
    })
    assert.deepEqual(
      list.map((r) => r.id),
      ['wa-divider', 'wa-earlier', 'wa-1', 'wa-2', 'wa-end', 'm1'],
    )
    assert.deepEqual(list[0], { id: 'wa-divider', imported: 'divider', count: 2 })
    assert.equal(
      importedRows(lines, false, 'direct').some((r) => r.id === 'wa-earlier'),
      false,
    )
    assert.deepEqual(importedRows([], true, 'group'), [])
  })

  test('sender names show on imported lines unless a direct chat has at most two senders', () => {
    const shows = (kind: 'direct' | 'group', senders: string[]) => {
      const rows = importedRows(
        senders.map((sender, i) => ({ seq: i + 1, sender })),
        false,
        kind,
      )
      return rows.find((r) => r.imported === 'line' && r.showSender) !== undefined
    }
    assert.equal(shows('direct', ['A', 'B', 'A']), false)
    assert.equal(shows('direct', ['A', 'B', 'C']), true)
    assert.equal(shows('group', ['A']), true)
  })
})

describe('ticks and days', () => {
  test('tickFor and rowTick', () => {
    const CASES: [number, number, number, string][] = [
      [5, 4, 3, 'sent'],
      [5, 5, 4, 'delivered'],
      [5, 9, 5, 'read'],
      [5, 0, 7, 'read'],
    ]
    for (const [seq, d, r, want] of CASES) assert.equal(tickFor(seq, d, r), want, `${seq}/${d}/${r}`)
    const chat = { kind: 'direct' as const, peerDeliveredSeq: 3, peerReadSeq: 2 }
    assert.equal(rowTick({ senderId: ME, seq: 3 }, chat, ME), 'delivered')
    assert.equal(rowTick({ senderId: ME, seq: 2 }, chat, ME), 'read')
    assert.equal(rowTick({ senderId: 'u-ali', seq: 1 }, chat, ME), null, "others' rows")
    assert.equal(rowTick({ senderId: ME, seq: LOCAL_SEQ_BASE, local: 'waiting' }, chat, ME), null, 'not yet sent')
    assert.equal(rowTick({ senderId: ME, seq: 1 }, { ...chat, kind: 'channel' }, ME), null, 'channels')
    assert.equal(rowTick({ senderId: ME, seq: 1 }, { kind: 'group' }, ME), 'sent', 'no peer seqs yet')
  })

  test('a day row before the first row of each day; imported rows and unreadable times get none', () => {
    const row = (id: string, createdAt: string) => ({ ...messageRow(msg(1, id)), id, createdAt })
    const day = (iso: string) => (Number.isFinite(Date.parse(iso)) ? iso.slice(0, 10) : null)
    const rows = [
      ...importedRows([{ seq: 1 }], false, 'group'),
      row('a', '2030-01-01T10:00:00Z'),
      row('b', '2030-01-01T23:00:00Z'),
      row('c', 'bad'),
      row('d', '2030-01-03T01:00:00Z'),
      row('e', '2030-01-01T09:00:00Z'),
    ]
    const ids = withDaySeparators(rows, day).map((r) => r.id)
    assert.deepEqual(ids, ['wa-divider', 'wa-1', 'wa-end', 'day-2030-01-01', 'a', 'b', 'c', 'day-2030-01-03', 'd', 'day-2030-01-01-2', 'e'])
  })
})

test('the cached local day agrees with the calendar across daylight-saving changes', () => {
  const saved = process.env.TZ
  try {
    for (const tz of ['Europe/London', 'America/Sao_Paulo', 'Asia/Baghdad']) {
      process.env.TZ = tz
      const cached = localDayCached()
      // Every 20 minutes through 2030, in order, as a chat's rows come.
      for (let ms = Date.UTC(2030, 0, 1); ms < Date.UTC(2031, 0, 1); ms += 20 * 60_000) {
        const iso = new Date(ms).toISOString()
        if (cached(iso) !== localDay(iso)) assert.fail(`${tz} ${iso}: ${cached(iso)} vs ${localDay(iso)}`)
      }
      assert.equal(cached('not a time'), null)
    }
  } finally {
    if (saved === undefined) delete process.env.TZ
    else process.env.TZ = saved
  }
})
