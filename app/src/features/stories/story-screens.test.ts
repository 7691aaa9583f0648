import assert from 'node:assert/strict'
import { test } from 'node:test'
import type { Story, StoryPrivacy } from '@/platform/api/contract/stories'
import { ApiError } from '@/platform/api/errors'
import {
  canShareStory,
  clampStoryText,
  emptyStory,
  pendingStory,
  resetPendingStory,
  setPendingStory,
  shareStory,
  storyPhotoFile,
  storyShareFailure,
  type StoryPoster,
} from './composer'
import {
  canEditPrivacy,
  canSavePrivacy,
  chooseAudience,
  PRIVACY_LOADING,
  privacyLoaded,
  savePrivacy,
  toggleStoryPerson,
  unmuteStoryPerson,
  type PrivacyEditor,
} from './privacy-model'
import type { StoryReel } from './story-feed'
import { afterDelete, barFill, clockRuns, countsAsView, deleteFromViewer, storyDone, tick, type PauseReasons } from './viewer'

const server: StoryPrivacy = { audience: 'except', except: ['x'], only: ['y'] }

test('privacy: nothing is edited or saved before it loaded', () => {
  for (const editor of [PRIVACY_LOADING, { status: 'failed' } as PrivacyEditor]) {
    assert.equal(canEditPrivacy(editor), false)
    assert.equal(canSavePrivacy(editor), false)
    assert.equal(chooseAudience(editor, 'only'), editor)
    assert.equal(toggleStoryPerson(editor, 'a'), editor)
  }
})

test('privacy: toggling touches the chosen list only, and Save follows real changes', () => {
  let e = privacyLoaded(server)
  assert.equal(canSavePrivacy(e), false)
  e = toggleStoryPerson(e, 'a')
  assert.equal(e.status === 'ready' && JSON.stringify(e.edited), '{"audience":"except","except":["x","a"],"only":["y"]}')
  assert.equal(canSavePrivacy(e), true)
  e = toggleStoryPerson(toggleStoryPerson(toggleStoryPerson(e, 'a'), 'x'), 'x') // back to the same people, reordered
  assert.equal(canSavePrivacy(e), false)
  e = chooseAudience(e, 'only')
  e = toggleStoryPerson(e, 'z')
  assert.equal(e.status === 'ready' && JSON.stringify([e.edited.except.sort(), e.edited.only]), '[["x"],["y","z"]]')
  assert.equal(toggleStoryPerson(chooseAudience(privacyLoaded(server), 'contacts'), 'a').status, 'ready')
})

test('privacy: saving sends the whole object; a failure keeps the edit', async () => {
  let e = chooseAudience(privacyLoaded(server), 'contacts')
  const seen: PrivacyEditor[] = []
  const update = (next: PrivacyEditor) => {
    seen.push(next)
    e = next
  }
  assert.equal(
    await savePrivacy(
      e,
      async () => {
        throw new Error('offline')
      },
      update,
    ),
    'failed',
  )
  assert.equal(canSavePrivacy(e), true)
  let sent: StoryPrivacy | null = null
  assert.equal(await savePrivacy(e, async (p) => ((sent = p), p), update), 'saved')
  assert.deepEqual(sent, { audience: 'contacts', except: ['x'], only: ['y'] })
  assert.equal(canSavePrivacy(e), false, 'the saved object is the new baseline')
  assert.ok(
    seen.some((s) => s.status === 'ready' && s.saving),
    'saving shows',
  )
  assert.equal(await savePrivacy(e, async (p) => p, update), 'nothing')
})

function poster() {
  const calls: unknown[][] = []
  const api: StoryPoster = {
    postTextStory: async (...args) => (calls.push(['text', ...args]), {} as Story),
    postMediaStory: async (file, kind, extra) => (calls.push(['media', file.name, file.mime, kind, extra]), {} as Story),
  }
  return { api, calls }
}

test('composer: what can be shared and what is sent', async () => {
  const photo = { uri: 'blob:x', width: 4, height: 3 }
  const CASES: [name: string, story: ReturnType<typeof emptyStory>, sending: boolean, can: boolean][] = [
    ['share-1 blank text', { ...emptyStory(), text: '  \n' }, false, false],
    ['share-2 text', { ...emptyStory(), text: ' hi ' }, false, true],
    ['share-3 while sending', { ...emptyStory(), text: 'hi' }, true, false],
    ['share-4 image without photo', { ...emptyStory(), mode: 'image' }, false, false],
    ['share-5 image', { ...emptyStory(), mode: 'image', photo }, false, true],
    ['share-6 video', { ...emptyStory(), mode: 'video', text: 'hi' }, false, false],
  ]
  for (const [name, story, sending, can] of CASES) assert.equal(canShareStory(story, sending), can, name)

  const { api, calls } = poster()
  await shareStory(api, { ...emptyStory(), text: '  hi ', background: 3 })
  await shareStory(api, { ...emptyStory(), mode: 'image', caption: '  ', photo })
  await shareStory(api, { ...emptyStory(), mode: 'image', caption: ' sea ', photo: { ...photo, name: 'p.png', mime: 'image/png' } })
  assert.deepEqual(calls, [
    ['text', 'hi', 3],
    ['media', 'story.jpg', 'image/jpeg', 'image', { width: 4, height: 3 }],
    ['media', 'p.png', 'image/png', 'image', { text: 'sea', width: 4, height: 3 }],
  ])
  assert.equal(storyPhotoFile({ ...photo, mime: 'image/webp' }).name, 'story.webp')
  assert.equal(Array.from(clampStoryText('😀'.repeat(701))).length, 700)

  setPendingStory('token-1', { ...emptyStory(), text: 'draft' })
  assert.equal(pendingStory('token-1').text, 'draft')
  resetPendingStory()
  assert.deepEqual(pendingStory('token-1'), emptyStory())
  // Another session never sees the draft, and the draft is let go.
  setPendingStory('token-1', { ...emptyStory(), text: 'draft' })
  assert.deepEqual(pendingStory('token-2'), emptyStory())
  assert.deepEqual(pendingStory(null), emptyStory())
  assert.deepEqual(pendingStory('token-1'), emptyStory())
})

test('composer: failure texts', () => {
  const CASES: [err: unknown, want: string][] = [
    [new ApiError(413, 'file_too_large'), 'fileTooLarge'],
    [new ApiError(400, 'too_long'), 'storyVideoTooLong'],
    [new ApiError(415, 'bad_video'), 'videoFailed'],
    [new ApiError(500, 'error'), 'storyFailed'],
    [new TypeError('Failed to fetch'), 'storyFailed'],
  ]
  for (const [err, want] of CASES) assert.equal(storyShareFailure(err), want, String(err))
})

const text = (id: string, n = 100, seen = false): Story => ({
  id,
  kind: 'text',
  text: 'x'.repeat(n),
  background: 0,
  media: null,
  createdAt: '',
  expiresAt: '',
  seen,
})

test('viewer: the clock, the bars, views and deletion', () => {
  const run: PauseReasons = { held: false, menuOpen: false, viewersOpen: false, media: 'ready' }
  const PAUSE: [name: string, p: PauseReasons, runs: boolean][] = [
    ['clk-1 shown', run, true],
    ['clk-2 held', { ...run, held: true }, false],
    ['clk-3 menu', { ...run, menuOpen: true }, false],
    ['clk-4 viewers', { ...run, viewersOpen: true }, false],
    ['clk-5 waiting for a tap', { ...run, media: 'waiting' }, false],
    ['clk-6 loading', { ...run, media: 'loading' }, false],
    ['clk-7 failed media still runs out', { ...run, media: 'failed' }, true],
  ]
  for (const [name, p, runs] of PAUSE) {
    assert.equal(clockRuns(p), runs, name)
    assert.equal(tick(500, p), runs ? 600 : 500, name)
  }
  const t140 = text('a', 140)
  assert.equal(storyDone(8_300, t140), false)
  assert.equal(storyDone(8_400, t140), true)
  const video: Story = { ...t140, kind: 'video', media: { size: 1, durationMs: 10_000, preview: null } }
  assert.equal(storyDone(11_400, video), false)
  assert.equal(storyDone(11_500, video), true)
  assert.deepEqual(
    [0, 1, 2].map((i) => barFill(i, 1, 4_200, t140)),
    [1, 0.5, 0],
  )
  assert.equal(barFill(1, 1, 99_999, t140), 1)

  assert.equal(countsAsView(text('a'), false, 'ready'), true)
  assert.equal(countsAsView(text('a'), true, 'ready'), false)
  assert.equal(countsAsView(text('a', 10, true), false, 'ready'), false)
  assert.equal(countsAsView(text('a'), false, 'failed'), false)
  assert.equal(countsAsView(text('a'), false, 'waiting'), false)

  const reels: StoryReel[] = [{ userId: 'me', name: 'Me', verified: false, stories: [text('s1'), text('s2'), text('s3')] }]
  const CASES: [name: string, index: number, id: string, want: [string[], number] | null][] = [
    ['del-1 middle: same position', 1, 's2', [['s1', 's3'], 1]],
    ['del-2 last: the new last', 2, 's3', [['s1', 's2'], 1]],
    ['del-3 first', 0, 's1', [['s2', 's3'], 0]],
  ]
  for (const [name, index, id, want] of CASES) {
    const got = afterDelete(reels, { person: 0, index }, id)
    assert.deepEqual(got && [got.reels[0]!.stories.map((s) => s.id), got.at.index], want, name)
  }
  const single: StoryReel[] = [{ ...reels[0]!, stories: [text('only')] }]
  assert.equal(afterDelete(single, { person: 0, index: 0 }, 'only'), null)
})

test('deleting and unmuting change the screen only after the server accepted', async () => {
  const reels: StoryReel[] = [{ userId: 'me', name: 'Me', verified: false, stories: [text('s1'), text('s2')] }]
  const failing = {
    deleteStory: async () => {
      throw new ApiError(500, 'error')
    },
    unmuteStories: async () => {
      throw new TypeError('offline')
    },
  }
  const working = { deleteStory: async () => ({}), unmuteStories: async () => ({}) }
  assert.deepEqual(await deleteFromViewer(failing, reels, { person: 0, index: 1 }, 's2'), { kind: 'failed', key: 'somethingWrong' })
  assert.equal(reels[0]!.stories.length, 2)
  const done = await deleteFromViewer(working, reels, { person: 0, index: 1 }, 's2')
  assert.equal(done.kind === 'deleted' && done.next?.at.index, 0)
  const muted = [{ id: 'a', displayName: 'A', phone: '', verified: false }]
  assert.deepEqual(await unmuteStoryPerson(failing, muted, 'a'), { muted, error: 'networkDown' })
  assert.deepEqual(await unmuteStoryPerson(working, muted, 'a'), { muted: [], error: null })
})
