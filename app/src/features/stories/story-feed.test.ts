import assert from 'node:assert/strict'
import { test } from 'node:test'
import type { Story, StoryFeed, StoryPerson } from '@/platform/api/contract/stories'
import {
  expiryDelayMs,
  firstUnseen,
  liveFeed,
  nextExpiry,
  nextStory,
  openReels,
  previousStory,
  storyAge,
  storyBackground,
  storyDurationMs,
  storyTextSize,
  withSeen,
  type StoryReel,
} from './story-feed'

const T0 = Date.parse('2026-01-01T00:00:00Z')
const iso = (ms: number) => new Date(ms).toISOString()
const story = (id: string, over: Partial<Story> = {}, expires = T0 + 3_600_000): Story => ({
  id,
  kind: 'text',
  text: 'hi',
  background: 0,
  media: null,
  createdAt: iso(expires - 86_400_000),
  expiresAt: iso(expires),
  seen: false,
  ...over,
})
const person = (id: string, stories: Story[], muted = false): StoryPerson => ({
  user: { id, displayName: id.toUpperCase(), verified: false },
  stories,
  allSeen: stories.every((s) => s.seen),
  muted,
})

test('liveFeed drops expired stories and people left without one; nextExpiry and the timer delay', () => {
  const feed: StoryFeed = {
    mine: [story('m1', {}, T0 + 10_000), story('m2', {}, T0 + 90_000)],
    people: [
      person('a', [story('a1', { seen: true }, T0 + 5_000), story('a2', {}, T0 + 60_000)]),
      person('b', [story('b1', {}, T0 + 5_000)]),
      person('c', [story('c1', { seen: true }, T0 + 120_000), story('c2', {}, T0 + 1_000)]),
    ],
  }
  assert.equal(nextExpiry(feed), T0 + 1_000)
  assert.equal(nextExpiry({ mine: [], people: [] }), null)
  const at = liveFeed(feed, T0 + 5_000) // a story expiring exactly now is gone
  assert.deepEqual(
    at.mine.map((s) => s.id),
    ['m1', 'm2'],
  )
  assert.deepEqual(
    at.people.map((p) => [p.user.id, p.stories.map((s) => s.id), p.allSeen]),
    [
      ['a', ['a2'], false],
      ['c', ['c1'], true], // its only unseen story expired
    ],
  )
  assert.equal(liveFeed(feed, T0 + 4_999).people.length, 3)
  assert.deepEqual(liveFeed(feed, T0 + 200_000), { mine: [], people: [] })
  const DELAYS: [name: string, now: number, want: number | null][] = [
    ['exp-1 half a second after the expiry', T0 - 10_000, 11_500],
    ['exp-2 at least a second', T0 + 900, 1_000],
    ['exp-3 already past', T0 + 50_000, 1_000],
  ]
  for (const [name, now, want] of DELAYS) assert.equal(expiryDelayMs(feed, now), want, name)
  assert.equal(expiryDelayMs({ mine: [], people: [] }, T0), null)
})

test('withSeen marks one story and recomputes allSeen; unchanged feed when already seen', () => {
  const feed: StoryFeed = { mine: [], people: [person('a', [story('a1', { seen: true }), story('a2')]), person('b', [story('b1')])] }
  const seen = withSeen(feed, 'a2')
  assert.deepEqual(
    seen.people.map((p) => [p.allSeen, p.stories.map((s) => s.seen)]),
    [
      [true, [true, true]],
      [false, [false]],
    ],
  )
  assert.equal(seen.people[1], feed.people[1])
  assert.equal(feed.people[0]!.stories[1]!.seen, false, 'the input stays as it was')
  assert.equal(withSeen(seen, 'a2'), seen)
  assert.equal(withSeen(feed, 'nope'), feed)
})

test('storyAge', () => {
  const CASES: [name: string, ageMs: number, lang: 'en' | 'ar', want: string][] = [
    ['age-1 just posted', 0, 'en', 'Just now'],
    ['age-2 59 s', 59_999, 'en', 'Just now'],
    ['age-3 1 min', 60_000, 'en', '1 min ago'],
    ['age-4 59 min', 59 * 60_000 + 59_999, 'en', '59 min ago'],
    ['age-5 1 h', 3_600_000, 'en', '1 h ago'],
    ['age-6 1 h 59', 119 * 60_000, 'en', '1 h ago'],
    ['age-7 23 h', 23 * 3_600_000 + 59 * 60_000, 'en', '23 h ago'],
    ['age-8 clock behind', -5_000, 'en', 'Just now'],
    ['age-9 Arabic dual', 2 * 3_600_000, 'ar', 'قبل ساعتين'],
  ]
  for (const [name, age, lang, want] of CASES) assert.equal(storyAge(iso(T0), T0 + age, lang), want, name)
})

test('story durations, text sizes and backgrounds', () => {
  const text = (n: number) => 'x'.repeat(n)
  const CASES: [name: string, s: Pick<Story, 'kind' | 'text' | 'media'>, want: number][] = [
    ['dur-1 short text', { kind: 'text', text: 'hi', media: null }, 5_000],
    ['dur-2 140 characters', { kind: 'text', text: text(140), media: null }, 8_400],
    ['dur-3 199 characters', { kind: 'text', text: text(199), media: null }, 11_940],
    ['dur-4 200 characters', { kind: 'text', text: text(200), media: null }, 12_000],
    ['dur-5 700 characters', { kind: 'text', text: text(700), media: null }, 12_000],
    ['dur-6 emoji count as one', { kind: 'text', text: '😀'.repeat(100), media: null }, 6_000],
    ['dur-7 image', { kind: 'image', text: text(500), media: { size: 1, durationMs: null, preview: null } }, 6_000],
    ['dur-8 video', { kind: 'video', text: '', media: { size: 1, durationMs: 42_000, preview: null } }, 42_000],
    ['dur-9 video without length', { kind: 'video', text: '', media: null }, 15_000],
  ]
  for (const [name, s, want] of CASES) assert.equal(storyDurationMs(s), want, name)
  assert.deepEqual(storyTextSize(text(140)), { fontSize: 30, lineHeight: 42 })
  assert.deepEqual(storyTextSize(text(141)), { fontSize: 22, lineHeight: 32 })
  assert.equal(storyBackground(3), '#831843')
  for (const bad of [null, undefined, -1, 6, 1.5]) assert.equal(storyBackground(bad), '#2A2170', String(bad))
})

test('walking through reels: next, previous and first unseen', () => {
  const reel = (userId: string, seen: boolean[]): StoryReel => ({
    userId,
    name: userId,
    verified: false,
    stories: seen.map((s, i) => story(`${userId}${i}`, { seen: s })),
  })
  const reels = [reel('a', [false, false]), reel('b', [true, false, false]), reel('c', [true])]
  assert.equal(firstUnseen(reels[1]!.stories), 1)
  assert.equal(firstUnseen(reels[2]!.stories), 0)
  assert.equal(firstUnseen([]), 0)
  const NEXT: [name: string, at: [number, number], want: [number, number] | null][] = [
    ['next-1 within a reel', [0, 0], [0, 1]],
    ['next-2 to the next reel at its first unseen', [0, 1], [1, 1]],
    ['next-3 all seen: its first story', [1, 2], [2, 0]],
    ['next-4 after the last reel', [2, 0], null],
  ]
  for (const [name, [p, i], want] of NEXT) {
    const got = nextStory(reels, p, i)
    assert.deepEqual(got && [got.person, got.index], want, name)
  }
  const PREV: [name: string, at: [number, number], want: [number, number] | null][] = [
    ['prev-1 within a reel', [1, 2], [1, 1]],
    ['prev-2 to the last story of the previous reel', [1, 0], [0, 1]],
    ['prev-3 nothing before the first reel', [0, 0], null],
    ['prev-4 from the last reel', [2, 0], [1, 2]],
  ]
  for (const [name, [p, i], want] of PREV) {
    const got = previousStory(reels, p, i)
    assert.deepEqual(got && [got.person, got.index], want, name)
  }
})

test('openReels: own reel, and only people muted alike', () => {
  const live: StoryFeed = {
    mine: [story('m1')],
    people: [
      person('a', [story('a1')]),
      person('x', [story('x1')], true),
      person('b', [story('b1', { seen: true }), story('b2')]),
      person('y', [story('y1')], true),
    ],
  }
  const me = { id: 'me', name: 'Me' }
  const own = openReels(live, 'me', me)!
  assert.deepEqual(
    own.reels.map((r) => [r.userId, r.name, r.stories.length]),
    [['me', 'Me', 1]],
  )
  assert.equal(openReels({ ...live, mine: [] }, 'me', me), null)
  const unmuted = openReels(live, 'b', me)!
  assert.deepEqual(
    unmuted.reels.map((r) => r.userId),
    ['a', 'b'],
  )
  assert.deepEqual(unmuted.start, { person: 1, index: 1 })
  const muted = openReels(live, 'y', me)!
  assert.deepEqual(
    muted.reels.map((r) => r.userId),
    ['x', 'y'],
  )
  assert.deepEqual(muted.start, { person: 1, index: 0 })
  assert.deepEqual(openReels(live, 'gone', me)!.start, { person: 0, index: 0 })
})
