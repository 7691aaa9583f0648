import assert from 'node:assert/strict'
import { test } from 'node:test'
import type { Story, StoryFeed } from '@/platform/api/contract/stories'
import { StoryFeedStore, type FeedClock, type StoryFeedSource } from './feed-store'

const T0 = Date.parse('2026-01-01T00:00:00Z')
const story = (id: string, expiresAt: number, seen = false): Story => ({
  id,
  kind: 'text',
  text: id,
  background: 0,
  media: null,
  createdAt: new Date(expiresAt - 86_400_000).toISOString(),
  expiresAt: new Date(expiresAt).toISOString(),
  seen,
})
const feedOf = (owner: string, stories: Story[]): StoryFeed => ({
  mine: [],
  people: [{ user: { id: owner, displayName: owner, verified: false }, stories, allSeen: stories.every((s) => s.seen), muted: false }],
})

/** A source whose answers the test settles by hand, and a clock whose timers the test fires. */
function rig() {
  const pending: { token: string | null; resolve: (f: StoryFeed) => void; reject: (e: unknown) => void }[] = []
  const source: StoryFeedSource & { token: string | null } = {
    token: 'tok-a',
    stories() {
      return new Promise((resolve, reject) => pending.push({ token: source.token, resolve, reject }))
    },
  }
  let now = T0
  const timers: { at: number; run: () => void; id: number }[] = []
  let nextId = 1
  const clock: FeedClock = {
    now: () => now,
    setTimeout: (run, ms) => {
      const id = nextId++
      timers.push({ at: now + ms, run, id })
      return id
    },
    clearTimeout: (id) => {
      const i = timers.findIndex((t) => t.id === id)
      if (i >= 0) timers.splice(i, 1)
    },
  }
  const advance = (ms: number) => {
    now += ms
    for (;;) {
      timers.sort((a, b) => a.at - b.at)
      const due = timers[0]
      if (!due || due.at > now) break
      timers.shift()
      due.run()
    }
  }
  const store = new StoryFeedStore(source, clock)
  let notified = 0
  store.subscribe(() => notified++)
  return { source, pending, store, advance, timers, notes: () => notified, now: () => now }
}

const nowOf = (r: { now: () => number }) => r.now()
const ids = (feed: StoryFeed) => feed.people.flatMap((p) => p.stories.map((s) => s.id))

test('one request at a time per token; everyone waits for the running one', async () => {
  const r = rig()
  const a = r.store.refresh()
  const b = r.store.refresh()
  r.store.onServerEvent({ type: 'stories' })
  r.store.onServerEvent({ type: 'message' })
  assert.equal(r.pending.length, 1)
  r.pending[0]!.resolve(feedOf('p', [story('s1', T0 + 60_000)]))
  await Promise.all([a, b])
  assert.deepEqual(ids(r.store.getSnapshot()), ['s1'])
  assert.equal(r.notes(), 1)
  assert.equal(r.store.getSnapshot(), r.store.getSnapshot(), 'a stable snapshot between changes')
  void r.store.refresh()
  assert.equal(r.pending.length, 2, 'a new request once the first has settled')
})

test("the cache belongs to the token that fetched it; an earlier session's answer is dropped", async () => {
  const r = rig()
  await Promise.all([r.store.refresh(), Promise.resolve().then(() => r.pending[0]!.resolve(feedOf('p', [story('a1', T0 + 60_000)])))])
  assert.deepEqual(ids(r.store.getSnapshot()), ['a1'])

  r.source.token = null // signed out: nothing is shown and nothing is asked
  assert.deepEqual(r.store.getSnapshot(), { mine: [], people: [] })
  await r.store.refresh()
  assert.equal(r.pending.length, 1)

  // Account A's slow request is still running when account B signs in.
  r.source.token = 'tok-a'
  const slowA = r.store.refresh()
  r.source.token = 'tok-b'
  const forB = r.store.refresh()
  assert.equal(r.pending.length, 3, "B does not wait for A's request")
  r.pending[2]!.resolve(feedOf('q', [story('b1', T0 + 60_000)]))
  await forB
  r.pending[1]!.resolve(feedOf('p', [story('a-late', T0 + 60_000)]))
  await slowA
  assert.deepEqual(ids(r.store.getSnapshot()), ['b1'])
  r.store.markSeen('a1')
  assert.equal(r.store.getSnapshot().people[0]!.stories[0]!.seen, false)
})

test('a failed request leaves the feed as it was', async () => {
  const r = rig()
  const first = r.store.refresh()
  r.pending[0]!.resolve(feedOf('p', [story('s1', T0 + 60_000)]))
  await first
  const second = r.store.refresh()
  r.pending[1]!.reject(new Error('offline'))
  await second
  assert.deepEqual(ids(r.store.getSnapshot()), ['s1'])
})

test('stories leave the feed half a second after they expire; people without stories drop out', async () => {
  const r = rig()
  const done = r.store.refresh()
  r.pending[0]!.resolve({
    mine: [story('m1', T0 + 30_000)],
    people: [
      ...feedOf('p', [story('p1', T0 + 10_000), story('p2', T0 + 20_000)]).people,
      ...feedOf('q', [story('q1', T0 + 10_000)]).people,
    ],
  })
  await done
  assert.equal(r.timers.length, 1)
  r.advance(9_999)
  assert.deepEqual(ids(r.store.getSnapshot()), ['p1', 'p2', 'q1'])
  const told = r.notes()
  r.advance(500)
  assert.equal(r.notes(), told, 'the timer waits half a second past the expiry')
  r.advance(1)
  assert.equal(r.notes(), told + 1, 'then the users are told')
  assert.deepEqual(ids(r.store.getSnapshot()), ['p2'])
  assert.deepEqual(
    r.store.getSnapshot().people.map((p) => p.user.id),
    ['p'],
  )
  r.advance(10_000)
  assert.deepEqual(r.store.getSnapshot().people, [])
  assert.equal(r.store.getSnapshot().mine.length, 1)
  r.advance(10_000)
  assert.equal(r.store.getSnapshot().mine.length, 0)
  assert.equal(r.timers.length, 0, 'no timer once nothing is left to expire')
})

test('markSeen sets seen and allSeen once and tells the users', async () => {
  const r = rig()
  const done = r.store.refresh()
  r.pending[0]!.resolve(feedOf('p', [story('s1', T0 + 60_000, true), story('s2', T0 + 60_000)]))
  await done
  const before = r.notes()
  r.store.markSeen('s2')
  const person = r.store.getSnapshot().people[0]!
  assert.equal(person.allSeen, true)
  assert.equal(r.notes(), before + 1)
  r.store.markSeen('s2')
  r.store.markSeen('unknown')
  assert.equal(r.notes(), before + 1)
})

test('read while nobody listens, an expired story is left out all the same', async () => {
  const r = rig()
  const done = r.store.refresh()
  r.pending[0]!.resolve(feedOf('p', [story('p1', T0 + 10_000), story('p2', T0 + 20_000)]))
  await done
  const quiet = new StoryFeedStore(
    { token: 'tok-a', stories: async () => feedOf('p', [story('p1', T0 + 10_000), story('p2', T0 + 20_000)]) },
    {
      now: () => nowOf(r),
      setTimeout: () => 0,
      clearTimeout: () => {},
    },
  )
  await quiet.refresh()
  const before = quiet.getSnapshot()
  assert.equal(quiet.getSnapshot(), before)
  r.advance(10_000)
  assert.deepEqual(ids(quiet.getSnapshot()), ['p2'])
  assert.equal(quiet.getSnapshot(), quiet.getSnapshot())
})
