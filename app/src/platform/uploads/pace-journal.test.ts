// The pure pieces of uploads: the pace's rules, the journal's arithmetic, and what the journals keep.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { MemoryStorage, localJsonStore } from '@/shared/lib/local-store'
import { EXPIRY_MARGIN_MS } from './constants'
import { SealJournal, UploadJournal, confirmedBytes, isResumable, missingParts, partLength, type UploadJournalEntry } from './journal'
import { Pace } from './pace'

const MiB = 1024 * 1024

describe('Pace', () => {
  test('one slow part drops to 1; three quick parts in a row raise it by one, up to the maximum', () => {
    const pace = new Pace()
    assert.equal(pace.concurrency, 3)
    pace.partSent(49151, 1000)
    assert.equal(pace.concurrency, 1)
    const steps: number[] = []
    for (let i = 0; i < 9; i++) {
      pace.partSent(49152, 1000)
      steps.push(pace.concurrency)
    }
    assert.deepEqual(steps, [1, 1, 2, 2, 2, 3, 3, 3, 3])
    pace.partSent(100000, 0)
    assert.equal(pace.concurrency, 3, 'a part in no time counts as quick, not as a division by zero')
    pace.partFailed()
    assert.equal(pace.concurrency, 1)
  })

  test('a quick run broken by a failure starts counting again', () => {
    const pace = new Pace({ maxConcurrency: 2 })
    pace.partFailed()
    pace.partSent(MiB, 10)
    pace.partSent(MiB, 10)
    pace.partFailed()
    pace.partSent(MiB, 10)
    pace.partSent(MiB, 10)
    assert.equal(pace.concurrency, 1)
    pace.partSent(MiB, 10)
    assert.equal(pace.concurrency, 2)
  })

  const DELAYS: [attempt: number, random: number, ms: number][] = [
    [1, 0, 750],
    [1, 0.5, 1000],
    [1, 0.999999, 1250],
    [3, 0.5, 4000],
    [10, 0, 22500],
    [10, 0.999999, 37500],
  ]
  for (const [attempt, random, ms] of DELAYS) {
    test(`retryDelay(${attempt}) with random ${random} is ${ms}`, () => {
      assert.equal(new Pace({}, () => random).retryDelay(attempt), ms)
    })
  }

  test('timeoutFor: one minute plus the bytes at 4096 per second', () => {
    const pace = new Pace()
    assert.equal(pace.timeoutFor(4096), 61000)
    assert.equal(pace.timeoutFor(0), 60000)
    assert.equal(pace.timeoutFor(4097), 61001)
    assert.equal(pace.timeoutFor(5 * MiB), 60000 + 1280000)
  })
})

const entry = (over: Partial<UploadJournalEntry> = {}): UploadJournalEntry => ({
  key: 'c1',
  fingerprint: `${10 * MiB}:application/pdf:a.pdf`,
  uploadId: 'u1',
  size: 10 * MiB,
  partSize: 4 * MiB,
  partCount: 3,
  expiresAt: 10_000_000,
  parts: {},
  ...over,
})

describe('journal helpers', () => {
  test('10 MiB in 4 MiB parts is 4, 4 and 2 MiB; a size that divides evenly ends with a full part', () => {
    assert.deepEqual(
      [1, 2, 3].map((n) => partLength(entry(), n) / MiB),
      [4, 4, 2],
    )
    assert.equal(partLength({ size: 8, partSize: 4, partCount: 2 }, 2), 4)
    assert.equal(partLength({ size: 1, partSize: 4, partCount: 1 }, 1), 1)
  })

  test('missing parts and confirmed bytes follow the confirmed parts', () => {
    const e = entry({ parts: { '3': '"c"', '1': '' } })
    assert.deepEqual(missingParts(e), [2])
    assert.equal(confirmedBytes(e), 6 * MiB)
    assert.deepEqual(missingParts(entry()), [1, 2, 3])
  })

  const RESUMABLE: [string, Partial<UploadJournalEntry>, number, boolean][] = [
    ['plenty of time left', { expiresAt: 10_000_000 }, 0, true],
    ['just over the margin', { expiresAt: EXPIRY_MARGIN_MS + 1 }, 0, true],
    ['exactly the margin', { expiresAt: EXPIRY_MARGIN_MS }, 0, false],
    ['expires in 9 minutes', { expiresAt: 9 * 60000 }, 0, false],
    ['expired but completed', { expiresAt: 0, file: { fileId: 'f', kind: 'file', name: 'a', mime: 'x', size: 1 } }, 5, true],
  ]
  for (const [name, over, now, want] of RESUMABLE) test(`isResumable: ${name}`, () => assert.equal(isResumable(entry(over), now), want))
})

describe('journals', () => {
  test('the upload journal writes a snapshot per change, in order, and reads back only sound entries', async () => {
    const storage = new MemoryStorage()
    storage.setItem(
      'zelk.uploads.u',
      JSON.stringify([entry({ key: 'old' }), entry({ key: 'bad', partCount: 7 }), entry({ key: 'odd', parts: { '9': 'x' } }), 5]),
    )
    const store = localJsonStore<UploadJournalEntry[]>('zelk.uploads.u', () => storage)
    const j = new UploadJournal(store)
    await j.load()
    assert.deepEqual(
      j.all().map((e) => e.key),
      ['old'],
    )
    const { parts: _p, ...fresh } = entry({ key: 'new' })
    void j.begin(fresh)
    void j.confirmPart('new', 2, '"e2"')
    void j.confirmPart('new', 1, '')
    void j.forgetParts('new', [2])
    await j.finish('new', { fileId: 'f', kind: 'file', name: 'a.pdf', mime: 'application/pdf', size: 1 })
    await j.remove('old')
    const again = new UploadJournal(store)
    await again.load()
    assert.deepEqual(
      again.all().map((e) => [e.key, e.parts, e.file?.fileId]),
      [['new', { '1': '' }, 'f']],
    )
  })

  test('a failing write is ignored and a failing load starts empty', async () => {
    const j = new UploadJournal({
      load: async () => {
        throw new Error('unreadable')
      },
      save: async () => {
        throw new Error('full')
      },
    })
    await j.load()
    const { parts: _p, ...fresh } = entry()
    await j.begin(fresh)
    assert.equal(j.get('c1')?.uploadId, 'u1', 'the state stays in memory')
  })

  test('a full storage gives up the caches for the journal', async () => {
    const storage = new MemoryStorage(2000)
    storage.setItem('zelk.cache.msgs.u.c1', 'x'.repeat(1500))
    storage.setItem('zelk.lang', 'ar')
    const j = new UploadJournal(localJsonStore<UploadJournalEntry[]>('zelk.uploads.u', () => storage))
    const { parts: _p, ...fresh } = entry({ key: 'k'.repeat(400) })
    await j.begin(fresh)
    assert.equal(storage.getItem('zelk.cache.msgs.u.c1'), null)
    assert.equal(storage.getItem('zelk.lang'), 'ar')
    assert.match(storage.getItem('zelk.uploads.u')!, /"key":"k{400}"/)
  })

  test('the seal journal keeps records by client id and trims to the given ones', async () => {
    const storage = new MemoryStorage()
    const store = localJsonStore<Record<string, unknown>>('zelk.sealed.u', () => storage)
    const s = new SealJournal(store)
    await s.put('a', { key: 1 })
    await s.put('b', { key: 2 })
    await s.retainOnly(['b', 'z'])
    assert.equal(s.peek('a'), undefined)
    const again = new SealJournal(store)
    assert.deepEqual(await again.get('b'), { key: 2 })
    await again.remove('b')
    assert.equal(storage.getItem('zelk.sealed.u'), '{}')
  })
})
