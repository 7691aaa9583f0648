// "/stories" and "/me/stories": posting, the feed, views and viewers, media, privacy and mutes.
// Stories expire 24 hours after posting on the server's clock; each keeps the author's privacy of
// the moment it was posted.
import type { UserCard } from '../../../app/src/platform/api/contract/contacts.ts'
import type { Story, StoryFeed, StoryPerson, StoryPrivacy, StoryViewer } from '../../../app/src/platform/api/contract/stories.ts'
import { STORY_AUDIENCES } from '../../../app/src/platform/api/contract/stories.ts'
import { auth, HttpError, jsonBody, param, type Ctx, type Router } from '../http.ts'
import { boundaryOf, parseMultipart } from '../multipart.ts'
import type { StoredStory } from '../social.ts'
import type { User } from '../store.ts'
import { cards, userCard } from './contacts.ts'

const TEXT_MAX = 700
const BACKGROUNDS = 6
const VIDEO_MAX_MS = 60_000
const IMAGE_MAX_BYTES = 10 * 1024 * 1024
const VIDEO_MAX_BYTES = 50 * 1024 * 1024
const LIST_MAX = 5000

const iso = (ms: number) => new Date(ms).toISOString()
const chars = (text: string) => Array.from(text).length

function storyOf(s: StoredStory, viewerId: string): Story {
  const own = s.authorId === viewerId
  return {
    id: s.id,
    kind: s.kind,
    text: s.text,
    background: s.background,
    media: s.media ? { size: s.media.data.length, durationMs: s.media.durationMs, preview: s.media.preview } : null,
    createdAt: iso(s.createdAt),
    expiresAt: iso(s.expiresAt),
    seen: own || s.views.has(viewerId),
    ...(own ? { viewCount: s.views.size } : {}),
  }
}

/** A live story that the caller may see; 404 otherwise (also for expired ones). */
function visibleStory(ctx: Ctx, user: User): StoredStory {
  const { store } = ctx.deps
  store.social.purgeStories(store.now())
  const story = store.social.stories.get(param(ctx, 'id'))
  if (!story || !store.social.canSee(story, user.id)) throw new HttpError(404, 'not_found')
  return story
}

function ownStory(ctx: Ctx, user: User): StoredStory {
  const story = visibleStory(ctx, user)
  if (story.authorId !== user.id) throw new HttpError(404, 'not_found')
  return story
}

/** Tells the author and everyone who can see the story that the feed changed. */
function announce(ctx: Ctx, story: StoredStory): void {
  const { store, hub } = ctx.deps
  hub.toUser(story.authorId, { type: 'stories' })
  for (const id of store.social.contactsOf(story.authorId)) if (store.social.canSee(story, id)) hub.toUser(id, { type: 'stories' })
}

function feedOf(ctx: Ctx, user: User): StoryFeed {
  const { store } = ctx.deps
  const { social } = store
  social.purgeStories(store.now())
  const mine: Story[] = []
  const byAuthor = new Map<string, Story[]>()
  const all = [...social.stories.values()].sort((a, b) => a.createdAt - b.createdAt)
  for (const s of all) {
    if (s.authorId === user.id) mine.push(storyOf(s, user.id))
    else if (social.canSee(s, user.id)) {
      const list = byAuthor.get(s.authorId) ?? []
      list.push(storyOf(s, user.id))
      byAuthor.set(s.authorId, list)
    }
  }
  const muted = social.mutesOf(user.id)
  const people: StoryPerson[] = []
  for (const [authorId, stories] of byAuthor) {
    const author = store.users.get(authorId)
    if (!author) continue
    people.push({
      user: { id: author.id, displayName: author.name, verified: false },
      stories,
      allSeen: stories.every((s) => s.seen),
      muted: muted.has(authorId),
    })
  }
  // Unmuted before muted, people with unseen stories first, then the newest story first.
  const latest = (p: StoryPerson) => Date.parse(p.stories.at(-1)!.createdAt)
  people.sort((a, b) => Number(a.muted) - Number(b.muted) || Number(a.allSeen) - Number(b.allSeen) || latest(b) - latest(a))
  return { mine, people }
}

function storyText(value: unknown, required: boolean): string {
  if (value === undefined && !required) return ''
  if (typeof value !== 'string') throw new HttpError(400, 'bad_request', { field: 'text' })
  const text = value.trim()
  if (required && !text) throw new HttpError(400, 'bad_request', { field: 'text' })
  if (chars(text) > TEXT_MAX) throw new HttpError(400, 'text_too_long')
  return text
}

function privacyBody(body: Record<string, unknown>): StoryPrivacy {
  const { audience, except, only } = body
  if (typeof audience !== 'string' || !(STORY_AUDIENCES as readonly string[]).includes(audience)) {
    throw new HttpError(400, 'bad_request', { field: 'audience' })
  }
  const list = (v: unknown, field: string) => {
    if (!Array.isArray(v) || v.length > LIST_MAX || !v.every((x) => typeof x === 'string' && x.length <= 64)) {
      throw new HttpError(400, 'bad_request', { field })
    }
    return [...new Set(v as string[])]
  }
  return { audience: audience as StoryPrivacy['audience'], except: list(except, 'except'), only: list(only, 'only') }
}

export function storiesRoutes(r: Router): void {
  r.on('GET', '/stories', (ctx) => feedOf(ctx, auth(ctx).user))

  r.on('POST', '/stories', (ctx): Story => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    const body = jsonBody(ctx)
    const text = storyText(body.text, true)
    const background = body.background
    if (typeof background !== 'number' || !Number.isInteger(background) || background < 0 || background >= BACKGROUNDS) {
      throw new HttpError(400, 'bad_request', { field: 'background' })
    }
    const story = store.social.addStory({
      authorId: user.id,
      kind: 'text',
      text,
      background,
      media: null,
      createdAt: store.now(),
      audience: store.social.privacyOf(user.id),
    })
    announce(ctx, story)
    return storyOf(story, user.id)
  })

  /** Multipart: "kind" ("image" or "video"), "text" (caption), "width", "height", "durationMs", "preview", "file". */
  r.on('POST', '/stories/media', (ctx): Story => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    const boundary = boundaryOf(ctx.req.headers['content-type'])
    const parts = boundary ? parseMultipart(ctx.body, boundary) : null
    if (!parts) throw new HttpError(400, 'bad_request')
    const field = (name: string) => {
      const p = parts.find((x) => x.name === name && x.filename === undefined)
      return p ? p.data.toString('utf8') : undefined
    }
    const num = (name: string) => {
      const v = field(name)
      if (v === undefined || v === '') return null
      if (!/^\d{1,9}$/.test(v)) throw new HttpError(400, 'bad_request', { field: name })
      return Number(v)
    }
    const kind = field('kind')
    if (kind !== 'image' && kind !== 'video') throw new HttpError(400, 'bad_request', { field: 'kind' })
    const file = parts.find((p) => p.name === 'file' && p.filename !== undefined)
    if (!file || file.data.length === 0) throw new HttpError(400, 'bad_request', { field: 'file' })
    const mime = file.contentType ?? 'application/octet-stream'
    if (!mime.startsWith(`${kind}/`)) throw new HttpError(415, kind === 'video' ? 'bad_video' : 'bad_image')
    if (file.data.length > (kind === 'video' ? VIDEO_MAX_BYTES : IMAGE_MAX_BYTES)) throw new HttpError(413, 'file_too_large')
    const durationMs = kind === 'video' ? num('durationMs') : null
    if (kind === 'video' && durationMs === null) throw new HttpError(400, 'bad_video')
    if (durationMs !== null && durationMs > VIDEO_MAX_MS) throw new HttpError(400, 'too_long')
    const preview = field('preview') ?? null
    if (preview !== null && preview.length > 64 * 1024) throw new HttpError(400, 'bad_request', { field: 'preview' })
    const story = store.social.addStory({
      authorId: user.id,
      kind,
      text: storyText(field('text'), false),
      background: null,
      media: { data: Buffer.from(file.data), mime, durationMs, preview, width: num('width'), height: num('height') },
      createdAt: store.now(),
      audience: store.social.privacyOf(user.id),
    })
    announce(ctx, story)
    return storyOf(story, user.id)
  })

  r.on('DELETE', '/stories/:id', (ctx) => {
    const { user } = auth(ctx)
    const story = ownStory(ctx, user)
    ctx.deps.store.social.stories.delete(story.id)
    announce(ctx, story)
    return {}
  })

  /** Counts a view once per viewer; the author's own views are not counted. */
  r.on('POST', '/stories/:id/view', (ctx) => {
    const { user } = auth(ctx)
    const story = visibleStory(ctx, user)
    if (story.authorId !== user.id && !story.views.has(user.id)) {
      story.views.set(user.id, ctx.deps.store.now())
      ctx.deps.hub.toUser(story.authorId, { type: 'stories' })
    }
    return {}
  })

  r.on('GET', '/stories/:id/viewers', (ctx): StoryViewer[] => {
    const { user } = auth(ctx)
    const story = ownStory(ctx, user)
    const { store } = ctx.deps
    return [...story.views.entries()]
      .sort(([, a], [, b]) => b - a)
      .flatMap(([id, at]) => {
        const viewer = store.users.get(id)
        return viewer ? [{ user: userCard(viewer), viewedAt: iso(at) }] : []
      })
  })

  r.on('GET', '/stories/:id/media', (ctx) => {
    const { user } = auth(ctx)
    const story = visibleStory(ctx, user)
    if (!story.media) throw new HttpError(404, 'not_found')
    ctx.res.writeHead(200, {
      'content-type': story.media.mime,
      'content-length': story.media.data.length,
      'x-content-type-options': 'nosniff',
      'content-security-policy': 'sandbox',
      'cache-control': 'private, no-store',
    })
    ctx.res.end(story.media.data)
    return undefined
  })

  r.on('GET', '/me/stories/privacy', (ctx) => ctx.deps.store.social.privacyOf(auth(ctx).user.id))

  r.on('PUT', '/me/stories/privacy', (ctx) => {
    const { user } = auth(ctx)
    const privacy = privacyBody(jsonBody(ctx))
    ctx.deps.store.social.storyPrivacy.set(user.id, privacy)
    return ctx.deps.store.social.privacyOf(user.id)
  })

  r.on('GET', '/me/stories/mutes', (ctx): UserCard[] => {
    const { user } = auth(ctx)
    return cards(ctx.deps.store, ctx.deps.store.social.mutesOf(user.id))
  })

  r.on('PUT', '/me/stories/mutes/:userId', (ctx) => {
    const { user } = auth(ctx)
    const other = param(ctx, 'userId')
    if (other === user.id || !ctx.deps.store.users.has(other)) throw new HttpError(404, 'not_found')
    ctx.deps.store.social.mutesOf(user.id).add(other)
    ctx.deps.hub.toUser(user.id, { type: 'stories' })
    return {}
  })

  r.on('DELETE', '/me/stories/mutes/:userId', (ctx) => {
    const { user } = auth(ctx)
    ctx.deps.store.social.mutesOf(user.id).delete(param(ctx, 'userId'))
    ctx.deps.hub.toUser(user.id, { type: 'stories' })
    return {}
  })
}
