// Imported lines through the real core: vesket-core-host with its SQLCipher device database. Importing
// an export, the same export again, a longer one (newer lines), an older and longer one (older lines
// go below the stored ones), the same export parsed under another time zone, a failure halfway; the
// pages read back in time order.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { openDevice, type DesktopCoreDevice } from '@/platform/mls/core-device'
import { utf8 } from '@/shared/lib/bytes'
import { coreHostWithKeyring } from '../../../test/support/core-host'
import {
  FIRST_SEQ,
  ImportedHistory,
  decodeLine,
  encodeLine,
  importedChatId,
  newSince,
  planBatches,
  type HistoryDevice,
} from './imported-history'
import { parseWhatsAppExport, type ParsedMessage } from './parse'

const core = coreHostWithKeyring()
let devices = 0
async function device(): Promise<DesktopCoreDevice> {
  const n = ++devices
  return openDevice(`mls-import-${n}`, `user-${n}`, `device-${n}`, core.host().invoke)
}

/** An Android export of `count` lines, one a minute from 1 March 2024 10:00 (day first), from line `from`. */
function exportOf(from: number, count: number): string {
  const lines: string[] = []
  for (let i = from; i < from + count; i++) {
    const t = new Date(Date.UTC(2024, 2, 1, 10, 0) + i * 60_000)
    const two = (n: number) => String(n).padStart(2, '0')
    const who = i % 3 === 0 ? 'Sara' : 'Ali'
    lines.push(
      `${two(t.getUTCDate())}/${two(t.getUTCMonth() + 1)}/${t.getUTCFullYear()}, ${two(t.getUTCHours())}:${two(t.getUTCMinutes())} - ${who}: line ${i}`,
    )
  }
  return lines.join('\n')
}

/** Every stored line of a chat, oldest first. */
async function all(history: ImportedHistory, chatId: string) {
  const out = []
  let before: number | null = null
  for (;;) {
    const page = await history.page(chatId, 100, before)
    if (page.length === 0) return out
    out.unshift(...page)
    before = page[0]!.seq
  }
}

describe('importing through the core', () => {
  test('an export, the same again, then three more lines at its end', async () => {
    const history = new ImportedHistory(await device())
    const told: string[] = []
    history.subscribe((chatId) => told.push(chatId))
    const progress: [number, number][] = []
    const first = await history.import('c1', parseWhatsAppExport(exportOf(0, 450)), 'Ali', (done, total) => progress.push([done, total]))
    assert.deepEqual(first, { added: 450, alreadyThere: 0, older: 0 })
    assert.deepEqual(progress, [
      [0, 450],
      [200, 450],
      [400, 450],
      [450, 450],
    ])
    assert.deepEqual(told, ['c1'])

    const again = await history.import('c1', parseWhatsAppExport(exportOf(0, 450)), 'Ali')
    assert.deepEqual(again, { added: 0, alreadyThere: 450, older: 0 })
    assert.deepEqual(told, ['c1'], 'nothing stored, nobody told')

    const more = await history.import('c1', parseWhatsAppExport(exportOf(0, 453)), 'Ali')
    assert.deepEqual(more, { added: 3, alreadyThere: 450, older: 0 })
    const lines = await all(history, 'c1')
    assert.equal(lines.length, 453)
    assert.deepEqual(
      lines.slice(-3).map((l) => [l.seq, l.text]),
      [450, 451, 452].map((i) => [FIRST_SEQ + i, `line ${i}`]),
      'numbered after the newest stored line',
    )
    assert.deepEqual([lines[0]!.mine, lines[1]!.mine, lines[0]!.sender, lines[1]!.sender], [false, true, 'Sara', 'Ali'])
  })

  test('a longer export with older history after a shorter one adds the older lines below, in time order', async () => {
    const history = new ImportedHistory(await device())
    await history.import('c2', parseWhatsAppExport(exportOf(100, 50)), null)
    // Older history on both sides of a gap the stored lines do not cover, and two newer lines.
    const longer = await history.import('c2', parseWhatsAppExport(exportOf(0, 152)), null)
    assert.deepEqual(longer, { added: 102, alreadyThere: 50, older: 100 })
    const lines = await all(history, 'c2')
    assert.deepEqual(
      lines.map((l) => l.text),
      Array.from({ length: 152 }, (_, i) => `line ${i}`),
    )
    assert.ok(
      lines.every((l, i) => i === 0 || l.seq === lines[i - 1]!.seq + 1),
      'one unbroken run of sequence numbers',
    )
    // An export that holds only older lines than those stored.
    const history2 = new ImportedHistory(await device())
    await history2.import('c3', parseWhatsAppExport(exportOf(100, 10)), null)
    assert.deepEqual(await history2.import('c3', parseWhatsAppExport(exportOf(90, 5)), null), { added: 5, alreadyThere: 0, older: 5 })
    assert.deepEqual((await all(history2, 'c3')).map((l) => l.text).slice(0, 6), [
      'line 90',
      'line 91',
      'line 92',
      'line 93',
      'line 94',
      'line 100',
    ])
  })

  test('the same export parsed in Baghdad and in UTC is one set of lines', async () => {
    const history = new ImportedHistory(await device())
    const zone = process.env.TZ
    try {
      process.env.TZ = 'Asia/Baghdad'
      const inBaghdad = parseWhatsAppExport(exportOf(0, 20))
      assert.equal(new Date(0).getTimezoneOffset(), -180, 'the zone took effect')
      assert.equal((await history.import('c4', inBaghdad, null)).added, 20)
      process.env.TZ = 'UTC'
      const inUtc = parseWhatsAppExport(exportOf(0, 21))
      assert.deepEqual(await history.import('c4', inUtc, null), { added: 1, alreadyThere: 20, older: 0 })
    } finally {
      if (zone === undefined) delete process.env.TZ
      else process.env.TZ = zone
    }
    const first = (await all(history, 'c4'))[0]!
    assert.equal(first.sentAtMs, Date.UTC(2024, 2, 1, 10, 0), 'the wall-clock time, encoded as UTC')
  })

  test('imports of one chat run one after the other', async () => {
    const history = new ImportedHistory(await device())
    const parsed = parseWhatsAppExport(exportOf(0, 300))
    const [a, b] = await Promise.all([history.import('c5', parsed, null), history.import('c5', parsed, null)])
    assert.deepEqual([a.added, b.added, b.alreadyThere], [300, 0, 300])
  })

  test('a failure halfway keeps what was stored; importing again adds only what is missing', async () => {
    const real = await device()
    // The device's storage fails from the 130th record on, as a full disk would.
    let records = 0
    let failFrom = 130
    let failing = true
    const flaky: HistoryDevice = {
      history: (...args) => real.history(...args),
      record: (...args) => {
        if (failing && ++records >= failFrom) return Promise.reject({ code: 'storage', message: 'storage: disk is full' })
        return real.record(...args)
      },
    }
    const history = new ImportedHistory(flaky)
    await assert.rejects(history.import('c6', parseWhatsAppExport(exportOf(100, 200)), null), { code: 'storage' })
    failing = false
    const stored = (await all(history, 'c6')).length
    assert.ok(stored > 0 && stored < 200, `${stored} stored before the failure`)
    assert.deepEqual(await history.import('c6', parseWhatsAppExport(exportOf(100, 200)), null), {
      added: 200 - stored,
      alreadyThere: stored,
      older: 0,
    })
    // The same for older lines.
    failing = true
    records = 0
    failFrom = 50
    await assert.rejects(history.import('c6', parseWhatsAppExport(exportOf(0, 300)), null))
    failing = false
    const again = await history.import('c6', parseWhatsAppExport(exportOf(0, 300)), null)
    assert.equal(again.added + again.alreadyThere, 300)
    assert.deepEqual(
      (await all(history, 'c6')).map((l) => l.text),
      Array.from({ length: 300 }, (_, i) => `line ${i}`),
    )
  })

  test('a failure of one line while later ones are stored: importing again stores it in its place', async () => {
    const real = await device()
    // One record fails, once, as a busy database would; the records sent beside it are stored. Its
    // failure is answered only once the next record of its batch is stored, so that a hole is left
    // however the machine schedules the batch's answers.
    let records = 0
    let failAt = 100
    let nextStored: (() => void) | null = null
    const flaky: HistoryDevice = {
      history: (...args) => real.history(...args),
      record: (...args) => {
        const n = ++records
        if (n === failAt) {
          return new Promise((_, reject) => {
            nextStored = () => reject({ code: 'storage', message: 'storage: database is locked' })
          })
        }
        const stored = real.record(...args)
        if (n === failAt + 1) void stored.finally(() => nextStored?.())
        return stored
      },
    }
    const history = new ImportedHistory(flaky)
    const lines = (from: number, count: number) => Array.from({ length: count }, (_, i) => `line ${from + i}`)
    await assert.rejects(history.import('c8', parseWhatsAppExport(exportOf(100, 200)), null), { code: 'storage' })
    const stored = (await all(history, 'c8')).map((l) => l.text)
    assert.ok(!stored.includes('line 199') && stored.includes('line 200'), 'a hole below the newest stored line')
    const again = await history.import('c8', parseWhatsAppExport(exportOf(100, 200)), null)
    assert.equal(again.added, 200 - stored.length)
    assert.deepEqual(
      (await all(history, 'c8')).map((l) => l.text),
      lines(100, 200),
    )
    // The same among older lines, which go downwards from the oldest stored one.
    records = 0
    failAt = 40
    await assert.rejects(history.import('c8', parseWhatsAppExport(exportOf(0, 300)), null), { code: 'storage' })
    const older = await history.import('c8', parseWhatsAppExport(exportOf(0, 300)), null)
    assert.ok(older.added > 0 && older.added + older.alreadyThere === 300, JSON.stringify(older))
    const all300 = await all(history, 'c8')
    assert.deepEqual(
      all300.map((l) => l.text),
      lines(0, 300),
    )
    assert.deepEqual(
      all300.map((l) => l.seq),
      Array.from({ length: 300 }, (_, i) => all300[0]!.seq + i),
      'numbered without gaps',
    )
  })

  test('pages: imported lines only, oldest first, before a bound; unreadable bodies left out', async () => {
    const real = await device()
    const history = new ImportedHistory(real)
    await history.import('c7', parseWhatsAppExport(exportOf(0, 5)), null)
    const chat = importedChatId('c7')
    const bad = [
      utf8('not json'),
      utf8('{"v":2,"t":"whatsapp","text":"x"}'),
      utf8('{"v":1,"t":"whatsapp","text":5}'),
      new Uint8Array([0xff, 0xfe]),
    ]
    for (const [i, body] of bad.entries()) await real.record(chat, FIRST_SEQ + 5 + i, 'message', null, null, 0, body)
    await real.record(chat, FIRST_SEQ + 9, 'notice', null, null, 0, encodeLine({ sentAtMs: 0, sender: null, text: 'a notice' }, false))
    await history.import('c7', parseWhatsAppExport(exportOf(0, 6)), null)
    const newest = await history.page('c7', 3)
    assert.deepEqual(
      newest.map((l) => l.text),
      ['line 3', 'line 4', 'line 5'],
    )
    assert.deepEqual(
      (await history.page('c7', 2, newest[0]!.seq)).map((l) => l.text),
      ['line 1', 'line 2'],
    )
  })
})

describe('line codec and newSince', () => {
  const m = (min: number, sender: string | null, text: string, extra: Partial<ParsedMessage> = {}): ParsedMessage => ({
    sentAtMs: Date.UTC(2024, 0, 1, 0, min),
    sender,
    text,
    ...extra,
  })

  test('a line is stored as its JSON body and read back with its flags', () => {
    const line = m(1, 'Ali', '', { media: { name: 'a.jpg' }, edited: true })
    const body = encodeLine(line, true)
    assert.equal(
      new TextDecoder().decode(body),
      '{"v":1,"t":"whatsapp","from":"Ali","text":"","mine":true,"media":{"name":"a.jpg"},"edited":true}',
    )
    assert.deepEqual(decodeLine({ seq: 7, sentAtMs: line.sentAtMs, body }), {
      seq: 7,
      sentAtMs: line.sentAtMs,
      sender: 'Ali',
      text: '',
      mine: true,
      media: { name: 'a.jpg' },
      edited: true,
    })
    const odd = decodeLine({
      seq: 1,
      sentAtMs: 0,
      body: utf8('{"v":1,"t":"whatsapp","from":3,"text":"x","mine":"yes","media":{"name":4},"deleted":true}'),
    })
    assert.deepEqual(odd, { seq: 1, sentAtMs: 0, sender: null, text: 'x', mine: false, media: { name: null }, deleted: true })
  })

  test('newSince: all without a stored line, after the last equal one, else the later ones', () => {
    const list = [m(1, 'A', 'x'), m(2, 'B', 'y'), m(2, 'B', 'y'), m(3, 'A', 'z'), m(4, 'A', 'w')]
    const CASES: [string, Parameters<typeof newSince>[0], number][] = [
      ['nothing-stored', null, 5],
      ['found-twice-last-wins', m(2, 'B', 'y'), 2],
      ['media-differs-not-equal', m(2, 'B', 'y', { media: { name: null } }), 2],
      ['not-found-later-only', m(3, 'A', 'other'), 1],
      ['newest-of-all', m(4, 'A', 'w'), 0],
    ]
    for (const [name, stored, want] of CASES) assert.equal(newSince(stored, list).length, want, name)
  })

  test('the lines of a plan go out in batches: the left-out ones, the older ones newest first, then the newer ones', () => {
    const list = Array.from({ length: 10 }, (_, i) => m(i, 'A', `l${i}`))
    // Lines 0-4 older than the stored run (their sequence numbers end just below 100), 5 and 6 stored,
    // one left out at 150, 7-9 newer from 200.
    const plan = { count: 10, missing: [{ seq: 150, message: list[6]! }], olderCount: 5, olderSeq: 95, from: 7, fromSeq: 200 }
    const batches = [...planBatches(plan, list, 2)]
    assert.deepEqual(
      batches.map((b) => b.map((j) => `${j.seq}:${j.message.text}`)),
      [['150:l6'], ['99:l4', '98:l3'], ['97:l2', '96:l1'], ['95:l0'], ['200:l7', '201:l8'], ['202:l9']],
    )
    assert.deepEqual([...planBatches({ ...plan, missing: [], olderCount: 0, from: 10 }, list, 2)], [])
  })
})
