import assert from 'node:assert/strict'
import { test } from 'node:test'
import type { VerifiedChannel, VerifiedChannelPage } from '@/platform/api/contract/channels'
import type { DirectoryEntry, OrgRole, SpaceKind, SpaceMember } from '@/platform/api/contract/spaces'
import { canAddItem, parsePrice } from './catalogue'
import { categoryChips, ChannelList, channelQuery, type Timers } from './channels'
import { DirectorySearch, directoryLines } from './directory'
import { joinLinkLine, memberSections, orgAbilities, type OrgAbilities } from './org-model'
import { canCreateSpace, emptySpaceForm, newSpaceBody } from './spaces-model'
import { addDocument, canSendVerify, channelVerifyBody, channelVerifyInfo, type ChannelVerifyForm } from './verify-model'

/** Timers that run only when the test says so. */
function manualTimers() {
  let seq = 0
  const due = new Map<number, { at: number; run: () => void }>()
  let now = 0
  const timers: Timers = {
    setTimeout: (run, ms) => (due.set(++seq, { at: now + ms, run }), seq),
    clearTimeout: (h) => void due.delete(h as number),
  }
  const advance = (ms: number) => {
    now += ms
    for (const [h, t] of [...due].sort((a, b) => a[1].at - b[1].at)) {
      if (t.at <= now) {
        due.delete(h)
        t.run()
      }
    }
  }
  return { timers, advance, pending: () => due.size }
}

/** A load whose answers the test hands out in any order. */
function deferredLoads<Q, A>() {
  const calls: { query: Q; resolve: (a: A) => void; reject: (e: unknown) => void }[] = []
  const load = (query: Q) => new Promise<A>((resolve, reject) => calls.push({ query, resolve, reject }))
  return { load, calls }
}

const settle = () => new Promise((r) => setImmediate(r))

test('new space: the name needs two characters once trimmed and is sent as typed', () => {
  const CASES: [name: string, ok: boolean][] = [
    ['', false],
    [' a ', false],
    [' ab ', true],
    ['مد', true],
    ['😀', false],
    ['😀😀', true],
  ]
  for (const [name, ok] of CASES) assert.equal(canCreateSpace({ ...emptySpaceForm, name }), ok, JSON.stringify(name))
  assert.deepEqual(newSpaceBody({ ...emptySpaceForm, name: ' ab ', city: 'Erbil ', profession: 'doctors' }), {
    kind: 'school',
    name: ' ab ',
    city: 'Erbil ',
    description: '',
  })
  assert.equal(newSpaceBody({ ...emptySpaceForm, kind: 'syndicate', name: 'Bar', profession: 'lawyers' }).profession, 'lawyers')
})

test('catalogue prices: Eastern digits, grouping and words read; fractions and huge numbers refused', () => {
  const CASES: [text: string, want: ReturnType<typeof parsePrice>][] = [
    ['', { ok: true, priceIqd: null }],
    ['ask', { ok: true, priceIqd: null }],
    ['12500', { ok: true, priceIqd: 12500 }],
    ['12,500 IQD', { ok: true, priceIqd: 12500 }],
    ['١٢٬٥٠٠ د.ع', { ok: true, priceIqd: 12500 }],
    ['١٢٥٠٠', { ok: true, priceIqd: 12500 }],
    ['۱۲۵۰۰', { ok: true, priceIqd: 12500 }],
    ['1.000.000', { ok: true, priceIqd: 1000000 }],
    ['12 500', { ok: true, priceIqd: 12500 }],
    ['007', { ok: true, priceIqd: 7 }],
    ['0', { ok: true, priceIqd: 0 }],
    ['12.5', { ok: false, reason: 'fraction' }],
    ['١٢٫٥', { ok: false, reason: 'fraction' }],
    ['12,50', { ok: false, reason: 'fraction' }],
    ['12,500 - 15,000', { ok: false, reason: 'unclear' }],
    ['2 x 500', { ok: false, reason: 'unclear' }],
    ['9007199254740991', { ok: false, reason: 'too_large' }],
    ['900719925474099', { ok: true, priceIqd: 900719925474099 }],
    ['99999999999999999999', { ok: false, reason: 'too_large' }],
  ]
  for (const [text, want] of CASES) assert.deepEqual(parsePrice(text), want, text)
  assert.equal(canAddItem('Tea', '12.5'), false)
  assert.equal(canAddItem(' ', '100'), false)
  assert.equal(canAddItem('Tea', ''), true)
})

test('space page: what each role sees', () => {
  type Row = [kind: SpaceKind, role: OrgRole | null, want: Partial<OrgAbilities>]
  const none = { linkRoles: [] as OrgRole[] }
  const CASES: Row[] = [
    [
      'school',
      'owner',
      {
        manager: true,
        linkRoles: ['teacher', 'staff', 'student', 'parent'],
        setupContinue: true,
        classes: true,
        classForm: true,
        chatForm: true,
        requestVerify: true,
      },
    ],
    ['school', 'admin', { manager: true, linkRoles: ['teacher', 'staff', 'student', 'parent'], setupContinue: true, requestVerify: false }],
    [
      'university',
      'teacher',
      { manager: false, classManager: true, linkRoles: ['student'], setupContinue: false, classes: true, classForm: true, chatForm: false },
    ],
    ['school', 'student', { linkRoles: ['parent'], classes: true, classForm: false }],
    ['school', 'parent', { ...none, classes: true, classForm: false, linkMakers: false }],
    ['school', 'staff', { ...none, classes: true, classForm: false }],
    ['school', null, { ...none, classes: false }],
    ['business', 'owner', { linkRoles: ['staff', 'member'], catalogue: true, catalogueStaff: true, classes: false, setupContinue: false }],
    ['business', 'staff', { ...none, catalogueStaff: true, manager: false }],
    ['business', 'member', { ...none, catalogue: true, catalogueStaff: false }],
    ['business', null, { ...none, catalogue: true, catalogueStaff: false }],
    ['syndicate', 'owner', { linkRoles: ['staff', 'member'], licenceSwitches: true, listMe: false }],
    ['syndicate', 'member', { ...none, licenceSwitches: false, listMe: true }],
    ['syndicate', 'staff', { listMe: true }],
    ['syndicate', null, { listMe: false }],
  ]
  for (const [kind, myRole, want] of CASES) {
    const got = orgAbilities({ kind, myRole, verifyStatus: 'none' })
    for (const [key, value] of Object.entries(want)) assert.deepEqual(got[key as keyof OrgAbilities], value, `${kind}/${myRole}: ${key}`)
  }
  for (const [status, may] of [
    ['none', true],
    ['rejected', true],
    ['pending', false],
    ['verified', false],
  ] as const) {
    assert.equal(orgAbilities({ kind: 'business', myRole: 'owner', verifyStatus: status }).requestVerify, may, status)
  }
})

test('space page: staff apart, at most 200 others under a heading that counts them all', () => {
  const member = (i: number, role: OrgRole): SpaceMember => ({
    id: `u${i}`,
    displayName: `U${i}`,
    phone: '',
    role,
    title: null,
    licensed: false,
    listed: false,
  })
  const members = [
    member(0, 'owner'),
    member(1, 'teacher'),
    ...Array.from({ length: 250 }, (_, i) => member(i + 2, i % 2 ? 'parent' : 'student')),
  ]
  const s = memberSections(members)
  assert.deepEqual(
    s.staff.map((m) => m.id),
    ['u0', 'u1'],
  )
  assert.equal(s.shown.length, 200)
  assert.equal(s.otherCount, 250)
  const link = { id: 'l', role: 'teacher', hint: 'https://x/o/abc', uses: 3, maxUses: 10, expiresAt: '2026-03-05T10:00:00Z', byName: 'Ali' }
  assert.deepEqual(joinLinkLine(link, 'en', { linkMakers: true }), { uses: 3, maxUses: 10, until: '5 Mar', by: 'Ali' })
  assert.equal(joinLinkLine(link, 'ar', { linkMakers: false }).by, null)
  assert.match(joinLinkLine(link, 'ar', { linkMakers: false }).until, /^5 /, 'Latin digits in Arabic')
})

const channel = (id: string): VerifiedChannel => ({
  id,
  handle: id,
  title: id.toUpperCase(),
  category: 'media',
  memberCount: 1,
  joined: false,
})
const page = (ids: string[], next: number | null, counts: Record<string, number> = {}): VerifiedChannelPage => ({
  channels: ids.map(channel),
  counts,
  next,
})

test('verified channels: chips count, and the query names only what is set', () => {
  const chips = categoryChips({ media: 3, health: 0, ministry: 2 })
  assert.deepEqual(chips[0], { category: null, count: 5, showCount: true })
  assert.deepEqual(
    chips.find((c) => c.category === 'health'),
    { category: 'health', count: 0, showCount: false },
  )
  assert.equal(chips.find((c) => c.category === 'media')?.count, 3)
  assert.deepEqual(channelQuery({ category: null, q: '' }), {})
  assert.deepEqual(channelQuery({ category: 'health', q: 'وزارة' }, 20), { category: 'health', q: 'وزارة', offset: 20 })
})

test("verified channels: only the current filter's answers are shown", async () => {
  const { timers, advance } = manualTimers()
  const { load, calls } = deferredLoads<Record<string, unknown>, VerifiedChannelPage>()
  const list = new ChannelList(load, timers)

  list.setFilter({ category: null, q: '' })
  assert.equal(calls.length, 1, 'no text: asked at once')
  calls[0]!.resolve(page(['a', 'b'], 2, { media: 2 }))
  await settle()
  assert.deepEqual(
    list.getSnapshot().channels.map((c) => c.id),
    ['a', 'b'],
  )

  // Typing fast: only the last text is asked, after the wait.
  list.setFilter({ category: null, q: 'm' })
  list.setFilter({ category: null, q: 'mi' })
  assert.equal(calls.length, 1)
  advance(300)
  assert.deepEqual(
    calls.slice(1).map((c) => c.query),
    [{ q: 'mi' }],
  )

  // A slow answer of an older filter is dropped.
  list.setFilter({ category: 'health', q: '' })
  calls[2]!.resolve(page(['h1'], null, { health: 1 }))
  calls[1]!.resolve(page(['old'], null))
  await settle()
  assert.deepEqual(
    list.getSnapshot().channels.map((c) => c.id),
    ['h1'],
  )
  assert.equal(list.canShowMore(), false)
})

test('verified channels: show more appends each channel once and is dropped after the filter changed', async () => {
  const { timers } = manualTimers()
  const { load, calls } = deferredLoads<Record<string, unknown>, VerifiedChannelPage>()
  const list = new ChannelList(load, timers)
  list.setFilter({ category: 'media', q: '' })
  calls[0]!.resolve(page(['a', 'b'], 2))
  await settle()

  list.showMore()
  list.showMore()
  assert.equal(calls.length, 2, 'one show-more at a time')
  assert.deepEqual(calls[1]!.query, { category: 'media', offset: 2 })
  calls[1]!.resolve(page(['b', 'c', 'c'], 4))
  await settle()
  assert.deepEqual(
    list.getSnapshot().channels.map((c) => c.id),
    ['a', 'b', 'c'],
  )
  assert.equal(list.getSnapshot().next, 4)

  list.showMore()
  list.setFilter({ category: 'health', q: '' })
  calls[3]!.resolve(page(['h'], null))
  calls[2]!.resolve(page(['late'], 6))
  await settle()
  assert.deepEqual(
    list.getSnapshot().channels.map((c) => c.id),
    ['h'],
  )
  assert.equal(list.getSnapshot().next, null)
})

test('directory: a slow answer to an older search never replaces a newer one', async () => {
  const { timers, advance, pending } = manualTimers()
  const { load, calls } = deferredLoads<string, DirectoryEntry[]>()
  const search = new DirectorySearch(load, timers)
  const entry = (name: string): DirectoryEntry => ({
    userId: name,
    displayName: name,
    title: null,
    specialty: null,
    org: { name: 'Bar' },
    city: null,
  })

  search.setText('')
  advance(300)
  search.setText('a')
  search.setText('ab')
  advance(300)
  search.setText('abc')
  advance(300)
  assert.deepEqual(
    calls.map((c) => c.query),
    ['', 'ab', 'abc'],
  )
  calls[2]!.resolve([entry('abc')])
  calls[1]!.resolve([entry('ab')])
  calls[0]!.reject(new Error('late failure'))
  await settle()
  assert.deepEqual(
    search.getSnapshot().entries.map((e) => e.userId),
    ['abc'],
  )
  assert.equal(search.getSnapshot().error, null)
  search.setText('x')
  search.dispose()
  assert.equal(pending(), 0)

  assert.deepEqual(directoryLines({ ...entry('d'), title: 'Dr', specialty: ' ', city: 'Erbil' }), { work: 'Dr', place: 'Bar · Erbil' })
})

test('channel verification: who may ask, and what a request needs', () => {
  assert.equal(channelVerifyInfo({ verifyStatus: undefined, handle: 'news', role: 'owner' }).mayRequest, true)
  assert.equal(channelVerifyInfo({ verifyStatus: 'rejected', handle: 'news', role: 'owner' }).mayRequest, true)
  assert.equal(channelVerifyInfo({ verifyStatus: 'pending', handle: 'news', role: 'owner' }).mayRequest, false)
  assert.equal(channelVerifyInfo({ verifyStatus: 'none', handle: null, role: 'owner' }).mayRequest, false)
  assert.equal(channelVerifyInfo({ verifyStatus: 'none', handle: 'news', role: 'admin' }).mayRequest, false)
  assert.equal(channelVerifyInfo({ verifyStatus: 'none', verifyCategory: 'health', handle: 'n', role: 'owner' }).category, 'health')

  let form: ChannelVerifyForm = { category: null, docs: [], note: '  ', busy: false }
  assert.equal(canSendVerify(form), false, 'nothing chosen')
  form = addDocument(form, { fileId: 'f1', name: 'a.pdf' })
  assert.equal(canSendVerify(form), false, 'no category')
  form = { ...form, category: 'ministry' }
  assert.deepEqual(channelVerifyBody(form), { docs: ['f1'], category: 'ministry' })
  assert.equal(canSendVerify({ ...form, busy: true }), false)
  for (let i = 2; i <= 6; i++) form = addDocument(form, { fileId: `f${i}`, name: 'x' })
  assert.equal(form.docs.length, 5, 'no sixth document')
  assert.deepEqual(channelVerifyBody({ ...form, note: ' letter attached ' })?.note, 'letter attached')
})
