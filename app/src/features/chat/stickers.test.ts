import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import type { StickerCatalog } from '@/platform/api/contract/stickers'
import type { KeyValueStorage } from '@/shared/lib/local-store'
import { RecentStickers, StickerCatalogStore } from './sticker-store'
import {
  availableRecent,
  isStickerId,
  lookupIn,
  parseRecentStickers,
  readCatalog,
  rememberSticker,
  stickerRefOf,
  stickerUri,
  type StickerRef,
} from './stickers'
import { STICKER_CATALOG_KEY } from '@/shared/lib/storage-keys'

const API = 'https://api.example.test'
const ref = (pack: string, sticker: string): StickerRef => ({ pack, sticker })
const CATALOG: StickerCatalog = {
  packs: [
    {
      id: 'basics',
      title: { ar: 'أ', ckb: 'ب', en: 'Basics' },
      author: 'V',
      cover: 'wave',
      stickers: [
        { id: 'wave', url: '/stickers/basics/wave.svg', alt: 'a wave', emoji: '👋' },
        { id: 'heart', url: '/stickers/basics/heart.svg', alt: 'a heart', emoji: '❤️' },
      ],
    },
  ],
}

describe('sticker identifiers and the recent list', () => {
  test('isStickerId', () => {
    const CASES: [unknown, boolean][] = [
      ['wave', true],
      ['tea-time-2', true],
      ['a'.repeat(32), true],
      ['a'.repeat(33), false],
      ['Wave', false],
      ['tea_time', false],
      ['-wave', false],
      ['wave-', false],
      ['tea--time', false],
      ['', false],
      [7, false],
      [null, false],
    ]
    for (const [value, want] of CASES) assert.equal(isStickerId(value), want, String(value))
    assert.deepEqual(stickerRefOf({ pack: 'basics', sticker: 'wave', extra: 1 }), ref('basics', 'wave'))
    assert.equal(stickerRefOf({ pack: 'Basics', sticker: 'wave' }), null)
    assert.equal(stickerRefOf('basics/wave'), null)
  })

  test('remembering puts a sticker first, moves a known one, and drops the oldest past 24', () => {
    let list: StickerRef[] = []
    for (let i = 0; i < 24; i++) list = rememberSticker(list, ref('p', `s${i}`))
    assert.equal(list[0]?.sticker, 's23')
    const moved = rememberSticker(list, ref('p', 's5'))
    assert.equal(moved.length, 24)
    assert.deepEqual(moved.slice(0, 2), [ref('p', 's5'), ref('p', 's23')])
    const full = rememberSticker(list, ref('p', 'new'))
    assert.equal(full.length, 24)
    assert.equal(
      full.some((r) => r.sticker === 's0'),
      false,
      'the oldest goes',
    )
  })

  test('a stored list: unreadable is empty; bad entries and later duplicates go; at most 24', () => {
    assert.deepEqual(parseRecentStickers(null), [])
    assert.deepEqual(parseRecentStickers('{not json'), [])
    assert.deepEqual(parseRecentStickers('{"pack":"a","sticker":"b"}'), [])
    const stored = JSON.stringify([
      ref('Basics', 'wave'),
      ref('tea_time', 'moon'),
      ref('basics', 'wave'),
      'junk',
      ref('basics', 'wave'),
      ref('basics', 'heart'),
    ])
    assert.deepEqual(parseRecentStickers(stored), [ref('basics', 'wave'), ref('basics', 'heart')])
    const many = JSON.stringify(Array.from({ length: 30 }, (_, i) => ref('p', `s${i}`)))
    assert.equal(parseRecentStickers(many).length, 24)
  })

  test('available recent stickers are those in the catalogue, in order, with their sticker', () => {
    const got = availableRecent(CATALOG, [ref('basics', 'heart'), ref('gone', 'x'), ref('basics', 'wave')])
    assert.deepEqual(
      got.map((x) => [x.ref.sticker, x.sticker.alt]),
      [
        ['heart', 'a heart'],
        ['wave', 'a wave'],
      ],
    )
    assert.deepEqual(availableRecent(null, [ref('basics', 'wave')]), [])
  })
})

describe('sticker addresses stay on the API origin', () => {
  test('stickerUri', () => {
    const CASES: [string, string | null][] = [
      ['/stickers/basics/wave.svg', `${API}/stickers/basics/wave.svg`],
      // Without a leading "/" the text is a path on the origin, never a host after it.
      ['evil.example/x.png', `${API}/evil.example/x.png`],
      ['//evil.example/x.png', null],
      ['https://evil.example/x.png', null],
      ['http://api.example.test/x.png', null],
      ['javascript:alert(1)', null],
      ['data:image/svg+xml,<svg/>', null],
      ['', null],
    ]
    for (const [url, want] of CASES) assert.equal(stickerUri({ url }, API), want, url)
    assert.equal(stickerUri({ url: '/a.svg' }, 'not a url'), null)
  })

  test('readCatalog drops foreign images, bad identifiers and packs left empty', () => {
    const raw = {
      packs: [
        {
          id: 'basics',
          title: { en: 'Basics' },
          author: 3,
          cover: 'Wave',
          stickers: [
            { id: 'wave', url: '/w.svg', alt: 'a wave', emoji: '👋' },
            { id: 'far', url: 'https://evil.example/f.svg', alt: '', emoji: '' },
            { id: 'Bad', url: '/b.svg' },
            { id: 'wave', url: '/dup.svg' },
          ],
        },
        { id: 'foreign', title: {}, stickers: [{ id: 'x', url: '//evil.example/x.svg' }] },
        { id: 'no_good', stickers: [] },
        'junk',
      ],
    }
    assert.deepEqual(readCatalog(raw, API), {
      packs: [
        {
          id: 'basics',
          title: { ar: '', ckb: '', en: 'Basics' },
          author: '',
          cover: 'wave',
          stickers: [{ id: 'wave', url: '/w.svg', alt: 'a wave', emoji: '👋' }],
        },
      ],
    })
    assert.equal(readCatalog({ packs: 'x' }, API), null)
    assert.equal(readCatalog(null, API), null)
  })
})

/** Page storage in memory; `failWrites` makes every write throw. */
class MemoryStorage implements KeyValueStorage {
  map = new Map<string, string>()
  failWrites = false
  get length() {
    return this.map.size
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null
  }
  getItem(k: string) {
    return this.map.get(k) ?? null
  }
  setItem(k: string, v: string) {
    if (this.failWrites) throw new Error('full')
    this.map.set(k, v)
  }
  removeItem(k: string) {
    this.map.delete(k)
  }
}

describe('the catalogue store', () => {
  const newer: StickerCatalog = { packs: [{ ...CATALOG.packs[0]!, author: 'newer' }] }

  test('the stored copy shows at once, then the fetched one replaces it and is stored; loads are joined', async () => {
    const storage = new MemoryStorage()
    storage.setItem(STICKER_CATALOG_KEY, JSON.stringify(CATALOG))
    let fetches = 0
    let answer!: (v: unknown) => void
    const store = new StickerCatalogStore({
      fetchCatalog: () => (fetches++, new Promise((r) => (answer = r))),
      storage: () => storage,
      loadImage: async () => {},
      apiUrl: API,
    })
    const seen: (string | undefined)[] = []
    store.subscribe(() => seen.push(store.getSnapshot().catalog?.packs[0]?.author))
    const first = store.load()
    const second = store.load()
    await new Promise((r) => setImmediate(r))
    assert.equal(store.getSnapshot().catalog?.packs[0]?.author, 'V', 'stored copy in use while fetching')
    answer(newer)
    await Promise.all([first, second])
    assert.equal(fetches, 1)
    assert.deepEqual(seen, ['V', 'newer'])
    assert.equal(JSON.parse(storage.getItem(STICKER_CATALOG_KEY)!).packs[0].author, 'newer')
    await store.load()
    assert.equal(fetches, 1, 'no further load after a success')
  })

  test('unreachable with nothing stored: failed, no catalogue; a retry that works clears the flag', async () => {
    const storage = new MemoryStorage()
    storage.failWrites = true
    let fail = true
    const store = new StickerCatalogStore({
      fetchCatalog: async () => {
        if (fail) throw new Error('offline')
        return CATALOG
      },
      storage: () => storage,
      loadImage: async () => {},
      apiUrl: API,
    })
    await store.load()
    assert.deepEqual(store.getSnapshot(), { catalog: null, failed: true })
    fail = false
    await store.load()
    assert.equal(store.getSnapshot().failed, false)
    assert.equal(lookupIn(store.getSnapshot().catalog, ref('basics', 'heart'))?.sticker.alt, 'a heart', 'a storage failure is ignored')
  })

  test("a pack's images are fetched once; a failed image makes the pack eligible again", async () => {
    const loads: string[] = []
    let failHeart = true
    const store = new StickerCatalogStore({
      fetchCatalog: async () => CATALOG,
      storage: () => null,
      loadImage: async (uri) => {
        loads.push(uri)
        if (uri.endsWith('heart.svg') && failHeart) throw new Error('404')
      },
      apiUrl: API,
    })
    const pack = CATALOG.packs[0]!
    await store.prefetchPack(pack)
    failHeart = false
    await store.prefetchPack(pack)
    await store.prefetchPack(pack)
    assert.equal(loads.length, 4)
    assert.equal(loads[0], `${API}/stickers/basics/wave.svg`)
  })

  test('recent lists are per user, stored at once, and survive a failing storage in memory', () => {
    const storage = new MemoryStorage()
    const recent = new RecentStickers(() => storage)
    assert.deepEqual(recent.read(null), [])
    const list = recent.remember('u1', [], ref('basics', 'wave'))
    assert.deepEqual(recent.read('u1'), list)
    assert.deepEqual(recent.read('u2'), [])
    storage.failWrites = true
    assert.equal(recent.remember('u1', list, ref('basics', 'heart')).length, 2)
    assert.equal(recent.read('u1').length, 1)
  })
})
