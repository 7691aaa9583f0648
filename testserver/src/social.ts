// Contacts, group privacy, invites (chats, organisations, friends) and stories: the social part of
// the one in-memory store.
import { randomBytes, randomInt, randomUUID } from 'node:crypto'
import type { WhoCanAdd } from '../../app/src/platform/api/contract/me.ts'
import type { StoryAudience, StoryKind, StoryPrivacy } from '../../app/src/platform/api/contract/stories.ts'

export interface ChatInvite {
  token: string
  chatId: string
  createdBy: string
  expiresAt: number
  revoked: boolean
}

export interface Org {
  id: string
  name: string
  verified: boolean
  members: Map<string, string>
}

export interface OrgInvite {
  token: string
  orgId: string
  role: string
  className: string | null
  studentName: string | null
  /** Chats the joiner is added to, in order. */
  chatIds: string[]
  expiresAt: number
  /** Links made from a space page: the link's id, its maker, uses and limit, and its class or pupil. */
  id?: string
  createdBy?: string
  uses?: number
  maxUses?: number | null
  revoked?: boolean
  classId?: string | null
  studentId?: string | null
}

export interface StoredStory {
  id: string
  authorId: string
  kind: StoryKind
  text: string
  background: number | null
  media: {
    data: Buffer
    mime: string
    durationMs: number | null
    preview: string | null
    width: number | null
    height: number | null
  } | null
  createdAt: number
  expiresAt: number
  /** The author's privacy when it was posted: a change applies to later stories only. */
  audience: StoryPrivacy
  /** Viewer id → when first viewed. */
  views: Map<string, number>
}

export interface Bot {
  id: string
  /** Lower-case, unique. */
  handle: string
  name: string
}

export const INVITE_TTL_MS = 7 * 24 * 3600 * 1000
export const STORY_TTL_MS = 24 * 3600 * 1000
const FRIEND_CODE_ALPHABET = '23456789abcdefghjkmnpqrstuvwxyz'

/** 22 URL-safe characters (16 random bytes). */
export const inviteToken = (): string => randomBytes(16).toString('base64url')

export class SocialState {
  /** Owner id → the ids in the owner's contacts. */
  readonly contacts = new Map<string, Set<string>>()
  readonly whoCanAdd = new Map<string, WhoCanAdd>()
  /** Chat id → member id → muted until (ms). */
  readonly mutedUntil = new Map<string, Map<string, number>>()
  readonly chatInvites = new Map<string, ChatInvite>()
  readonly orgs = new Map<string, Org>()
  readonly orgInvites = new Map<string, OrgInvite>()
  private readonly friendCodes = new Map<string, string>()
  /** Friend code → the users who signed up with it. */
  readonly friendJoins = new Map<string, Set<string>>()
  readonly stories = new Map<string, StoredStory>()
  readonly bots = new Map<string, Bot>()
  /** Chat id → the ids of the bots added to it, in order. */
  readonly chatBots = new Map<string, string[]>()
  readonly storyPrivacy = new Map<string, StoryPrivacy>()
  /** User id → the authors whose stories the user muted. */
  readonly storyMutes = new Map<string, Set<string>>()

  botByHandle(handle: string): Bot | null {
    for (const bot of this.bots.values()) if (bot.handle === handle) return bot
    return null
  }

  botsOf(chatId: string): Bot[] {
    return (this.chatBots.get(chatId) ?? []).flatMap((id) => this.bots.get(id) ?? [])
  }

  contactsOf(userId: string): Set<string> {
    let set = this.contacts.get(userId)
    if (!set) this.contacts.set(userId, (set = new Set()))
    return set
  }

  hasContact(owner: string, other: string): boolean {
    return this.contacts.get(owner)?.has(other) ?? false
  }

  /** Whether `adder` may put `userId` into a group without asking (the user's "who can add" setting). */
  mayAdd(adder: string, userId: string): boolean {
    const setting = this.whoCanAdd.get(userId) ?? 'everyone'
    return setting === 'everyone' || (setting === 'contacts' && this.hasContact(userId, adder))
  }

  friendCodeOf(userId: string): string {
    let code = this.friendCodes.get(userId)
    while (!code) {
      let made = ''
      for (let i = 0; i < 8; i++) made += FRIEND_CODE_ALPHABET[randomInt(FRIEND_CODE_ALPHABET.length)]
      if (![...this.friendCodes.values()].includes(made)) code = made
    }
    this.friendCodes.set(userId, code)
    return code
  }

  /** Whether a group member is muted at `now` (a muted member may read but not post). */
  isMuted(chatId: string, userId: string, now: number): boolean {
    return (this.mutedUntil.get(chatId)?.get(userId) ?? 0) > now
  }

  /** Counts a sign-up that came with a friend code (the sign-in's `invite`); unknown codes count nothing. */
  recordFriendJoin(code: string, userId: string): boolean {
    if (![...this.friendCodes.values()].includes(code)) return false
    let set = this.friendJoins.get(code)
    if (!set) this.friendJoins.set(code, (set = new Set()))
    set.add(userId)
    return true
  }

  privacyOf(userId: string): StoryPrivacy {
    const p = this.storyPrivacy.get(userId)
    return p ? { audience: p.audience, except: [...p.except], only: [...p.only] } : { audience: 'contacts', except: [], only: [] }
  }

  mutesOf(userId: string): Set<string> {
    let set = this.storyMutes.get(userId)
    if (!set) this.storyMutes.set(userId, (set = new Set()))
    return set
  }

  /**
   * Whether `viewerId` may see a story: the author and the viewer have saved each other's numbers,
   * and the audience of the story lets the viewer in.
   */
  canSee(story: StoredStory, viewerId: string): boolean {
    if (story.authorId === viewerId) return true
    if (!this.hasContact(story.authorId, viewerId) || !this.hasContact(viewerId, story.authorId)) return false
    const a: StoryAudience = story.audience.audience
    if (a === 'except') return !story.audience.except.includes(viewerId)
    if (a === 'only') return story.audience.only.includes(viewerId)
    return true
  }

  addStory(input: Omit<StoredStory, 'id' | 'views' | 'expiresAt'>): StoredStory {
    const story: StoredStory = { ...input, id: randomUUID(), expiresAt: input.createdAt + STORY_TTL_MS, views: new Map() }
    this.stories.set(story.id, story)
    return story
  }

  /** Drops stories that expired by `now`: they are gone from every list and their media with them. */
  purgeStories(now: number): void {
    for (const [id, s] of this.stories) if (s.expiresAt <= now) this.stories.delete(id)
  }
}
