// Spaces: making one, its members (roles, titles, licences, directory listing), its own groups and
// channels with their audience, join links by role (a pupil's and teacher's link names a class, a
// parent's link a pupil and works once), verification requests with documents, and the directory of
// a syndicate's listed members. The space itself (kind, city, its page) is routes/business/shops.ts's; what
// joining by link does is routes/invites.ts's, which asks here what a link adds.
import { randomUUID } from 'node:crypto'
import type {
  DirectoryEntry,
  NewSpaceAnswer,
  NewSpaceChatBody,
  SpaceChat,
  SpaceChatCreated,
  SpaceInviteAnswer,
  SpaceJoinLink,
  SpaceKind,
  SpaceMember,
} from '../../../app/src/platform/api/contract/spaces.ts'
import { compareNameKeys, nameKey } from '../../../app/src/features/spaces/name-keys.ts'
import { matchesSearch } from '../search.ts'
import { BRAND } from '../../../app/src/shared/texts/brand.ts'
import { auth, HttpError, jsonBody, optStr, param, str, type Ctx, type Router } from '../http.ts'
import { INVITE_TTL_MS, inviteToken, type Org, type OrgInvite } from '../social.ts'
import { spacesOf, type SchoolClassState } from '../spaces-state.ts'
import type { Chat, Store, User } from '../store.ts'
import { moderationOf } from './moderation/state.ts'
import { shopsOf, STAFF_ROLES } from './business/shops.ts'

const KINDS: readonly SpaceKind[] = ['school', 'university', 'business', 'syndicate']
export const MANAGERS: readonly string[] = ['owner', 'admin']
const MAX_DOCS = 5

export const isManager = (role: string | null | undefined): boolean => !!role && MANAGERS.includes(role)
export const isStaff = (role: string | null | undefined): boolean => !!role && STAFF_ROLES.includes(role)

/** The signed-in user, the space of the route's `:id` and the user's role there (null: not a member). */
export function spaceOf(ctx: Ctx): { user: User; org: Org; role: string | null; store: Store } {
  const { user } = auth(ctx)
  const { store } = ctx.deps
  const org = store.social.orgs.get(param(ctx, 'id'))
  if (!org) throw new HttpError(404, 'not_found')
  return { user, org, role: org.members.get(user.id) ?? null, store }
}

export function kindOf(store: Store, orgId: string): SpaceKind {
  return shopsOf(store).spaces.get(orgId)?.kind ?? 'school'
}

export function memberOnly(role: string | null): string {
  if (!role) throw new HttpError(403, 'not_member')
  return role
}

export function managerOnly(role: string | null): void {
  if (!isManager(role)) throw new HttpError(403, 'forbidden')
}

export function displayName(user: User | undefined): string {
  return user ? user.name || user.phone : ''
}

/** What changing chats needs of a request: the store, and the hub that tells members (seeding passes a silent one). */
export interface Reach {
  deps: { store: Store; hub: { toUser(userId: string, frame: unknown): void } }
}

/** Adds people to a chat (as `role`) and tells each member that the chat changed. */
export function addToChat(ctx: Reach, chat: Chat, userIds: Iterable<string>, role: 'admin' | 'member' = 'member'): void {
  let changed = false
  for (const id of userIds) {
    const member = chat.members.get(id)
    if (!member) {
      chat.members.set(id, { role, deliveredSeq: 0, readSeq: 0 })
      changed = true
    } else if (role === 'admin' && member.role === 'member') {
      member.role = 'admin'
      changed = true
    }
  }
  if (changed) for (const id of chat.members.keys()) ctx.deps.hub.toUser(id, { type: 'chat', chatId: chat.id })
}

/** A chat of the space: `orgId` set, listed on the space page with its audience. */
export function newSpaceChat(
  store: Store,
  org: Org,
  input: { title: string; kind: 'group' | 'channel'; audience: 'staff' | 'all'; announcements?: boolean; by: string },
): Chat {
  const fits = [...org.members.entries()].filter(([id, role]) => id !== input.by && (input.audience === 'all' || isStaff(role)))
  const chat = store.newChat(
    input.kind,
    input.title,
    input.by,
    fits.map(([id]) => id),
  )
  chat.orgId = org.id
  for (const [id, role] of fits) if (isManager(role)) chat.members.get(id)!.role = 'admin'
  spacesOf(store).spaceChats.set(chat.id, { orgId: org.id, audience: input.audience, announcements: input.announcements === true })
  return chat
}

/** Makes a space with its owner and its announcements channel (the name checked and trimmed). */
export function makeSpace(
  store: Store,
  owner: User,
  input: { kind: SpaceKind; name: string; city: string; description: string; profession: string },
): Org {
  const org: Org = { id: randomUUID(), name: input.name, verified: false, members: new Map([[owner.id, 'owner']]) }
  store.social.orgs.set(org.id, org)
  shopsOf(store).spaces.set(org.id, { kind: input.kind, city: input.city, description: input.description, verifyStatus: 'none' })
  const extra = spacesOf(store).extraOf(org.id)
  extra.profession = input.profession
  extra.announceChatId = newSpaceChat(store, org, {
    title: input.name,
    kind: 'channel',
    audience: 'all',
    announcements: true,
    by: owner.id,
  }).id
  return org
}

/** A name too close to a verified space's or channel's is refused. */
function checkReserved(store: Store, name: string): void {
  const key = nameKey(name)
  const taken = [
    ...[...store.social.orgs.values()].filter((o) => o.verified).map((o) => o.name),
    ...[...store.chats.values()].filter((c) => c.kind === 'channel' && c.verify?.status === 'verified').map((c) => c.title),
  ]
  for (const other of taken) {
    const close = compareNameKeys(key, nameKey(other))
    if (close === 'same' || close === 'near') throw new HttpError(409, 'name_reserved')
  }
}

/** Whether a space's link may still be used (chat links of other kinds have no uses to count). */
export function linkWorks(invite: OrgInvite): boolean {
  if (invite.revoked) return false
  return invite.maxUses == null || (invite.uses ?? 0) < invite.maxUses
}

/** What joining by a space's link adds beyond the space and its chats: the class, or the pupil's parent. */
export function joinedByLink(store: Store, invite: OrgInvite, userId: string): void {
  if (invite.id === undefined) return
  invite.uses = (invite.uses ?? 0) + 1
  const state = spacesOf(store)
  const cls = invite.classId ? state.classes.get(invite.classId) : undefined
  if (cls && invite.role === 'student' && !cls.students.includes(userId)) cls.students.push(userId)
  if (cls && invite.role === 'teacher') cls.teachers.add(userId)
  if (invite.role === 'parent' && invite.studentId) {
    for (const c of state.classesOf(invite.orgId)) {
      if (!c.students.includes(invite.studentId)) continue
      const parents: string[] = c.parents.get(invite.studentId) ?? []
      if (!parents.includes(userId) && userId !== invite.studentId) c.parents.set(invite.studentId, [...parents, userId])
    }
  }
}

/** Who may make a link for which role. */
function mayMakeLink(kind: SpaceKind, role: string | null, linkRole: string): boolean {
  const schooling = kind === 'school' || kind === 'university'
  if (isManager(role))
    return schooling ? ['teacher', 'staff', 'student', 'parent'].includes(linkRole) : ['staff', 'member'].includes(linkRole)
  if (role === 'teacher') return linkRole === 'student' || (schooling && linkRole === 'parent')
  if (role === 'student') return linkRole === 'parent'
  return false
}

function linkOf(invite: OrgInvite): string {
  return `https://${BRAND.linkHost}/o/${invite.token}`
}

function chatsFitting(store: Store, org: Org, role: string): string[] {
  const state = spacesOf(store)
  return [...state.spaceChats.entries()]
    .filter(([id, info]) => info.orgId === org.id && store.chats.has(id) && (info.audience === 'all' || isStaff(role)))
    .map(([id]) => id)
}

export function spacesRoutes(r: Router): void {
  r.on('POST', '/orgs', (ctx): NewSpaceAnswer => {
    const { user } = auth(ctx)
    const { store, hub } = ctx.deps
    const body = jsonBody(ctx)
    const kind = KINDS.find((k) => k === body.kind)
    if (!kind) throw new HttpError(400, 'bad_request', { field: 'kind' })
    const name = str(body, 'name', 120).trim()
    if ([...name].length < 2) throw new HttpError(400, 'bad_request', { field: 'name' })
    const city = (optStr(body, 'city', 60) ?? '').trim()
    const description = (optStr(body, 'description', 500) ?? '').trim()
    const profession = kind === 'syndicate' ? (optStr(body, 'profession', 80) ?? '').trim() : ''
    checkReserved(store, name)
    const org = makeSpace(store, user, { kind, name, city, description, profession })
    hub.toUser(user.id, { type: 'chat', chatId: spacesOf(store).extraOf(org.id).announceChatId! })
    return { id: org.id }
  })

  r.on('GET', '/orgs/:id/members', (ctx): SpaceMember[] => {
    const { org, role, store } = spaceOf(ctx)
    memberOnly(role)
    const extra = spacesOf(store).extraOf(org.id)
    const only = ctx.query.get('role')
    return [...org.members.entries()]
      .filter(([, r]) => !only || r === only)
      .map(([id, r]) => {
        const u = store.users.get(id)
        return {
          id,
          displayName: u?.name || null,
          phone: u?.phone ?? '',
          role: r,
          title: extra.titles.get(id) ?? null,
          licensed: extra.licensed.has(id),
          listed: extra.listed.has(id),
        }
      })
  })

  r.on('GET', '/orgs/:id/chats', (ctx): SpaceChat[] => {
    const { user, org, role, store } = spaceOf(ctx)
    const mine = memberOnly(role)
    const out: SpaceChat[] = []
    for (const [id, info] of spacesOf(store).spaceChats) {
      const chat = store.chats.get(id)
      if (info.orgId !== org.id || !chat || (info.audience === 'staff' && !isStaff(mine))) continue
      out.push({
        id,
        kind: chat.kind === 'channel' ? 'channel' : 'group',
        title: chat.title,
        announcements: info.announcements,
        audience: info.audience,
        memberCount: chat.members.size,
        joined: chat.members.has(user.id),
      })
    }
    return out
  })

  r.on('POST', '/orgs/:id/chats', (ctx): SpaceChatCreated => {
    const { user, org, role, store } = spaceOf(ctx)
    managerOnly(role)
    const body = jsonBody(ctx) as Partial<Record<keyof NewSpaceChatBody, unknown>>
    const title = str(body, 'title', 128).trim()
    if (!title) throw new HttpError(400, 'bad_request', { field: 'title' })
    if (body.kind !== 'group' && body.kind !== 'channel') throw new HttpError(400, 'bad_request', { field: 'kind' })
    if (body.audience !== 'staff' && body.audience !== 'all') throw new HttpError(400, 'bad_request', { field: 'audience' })
    const chat = newSpaceChat(store, org, { title, kind: body.kind, audience: body.audience, by: user.id })
    for (const id of chat.members.keys()) ctx.deps.hub.toUser(id, { type: 'chat', chatId: chat.id })
    return { id: chat.id, memberCount: chat.members.size }
  })

  r.on('POST', '/orgs/:id/invites', (ctx): SpaceInviteAnswer => {
    const { user, org, role, store } = spaceOf(ctx)
    const body = jsonBody(ctx)
    const linkRole = str(body, 'role', 20)
    const kind = kindOf(store, org.id)
    if (!mayMakeLink(kind, role, linkRole)) throw new HttpError(403, 'forbidden')
    const state = spacesOf(store)
    let cls: SchoolClassState | undefined
    const classId = optStr(body, 'classId', 100)
    if (classId !== undefined) {
      cls = state.classes.get(classId)
      if (!cls || cls.orgId !== org.id || (linkRole !== 'student' && linkRole !== 'teacher'))
        throw new HttpError(400, 'bad_request', { field: 'classId' })
      if (!isManager(role) && !cls.teachers.has(user.id)) throw new HttpError(403, 'forbidden')
    } else if (role === 'teacher' && linkRole === 'student') {
      throw new HttpError(400, 'bad_request', { field: 'classId' })
    }
    let studentId: string | null = null
    if (linkRole === 'parent') {
      studentId = role === 'student' ? user.id : (optStr(body, 'studentId', 100) ?? null)
      const of = studentId ? state.classesOf(org.id).filter((c) => c.students.includes(studentId!)) : []
      if (of.length === 0) throw new HttpError(400, 'bad_request', { field: 'studentId' })
      if (!isManager(role) && role !== 'student' && !of.some((c) => c.teachers.has(user.id))) throw new HttpError(403, 'forbidden')
    }
    const chatIds = [...chatsFitting(store, org, linkRole)]
    if (cls) chatIds.push(cls.chatId, ...(linkRole === 'teacher' ? [cls.parentsChatId] : []))
    if (studentId) for (const c of state.classesOf(org.id)) if (c.students.includes(studentId)) chatIds.push(c.parentsChatId)
    const invite: OrgInvite = {
      token: inviteToken(),
      orgId: org.id,
      role: linkRole,
      className: cls?.name ?? null,
      studentName: studentId ? displayName(store.users.get(studentId)) : null,
      chatIds: [...new Set(chatIds)],
      expiresAt: store.now() + INVITE_TTL_MS,
      id: randomUUID(),
      createdBy: user.id,
      uses: 0,
      maxUses: linkRole === 'parent' ? 1 : null,
      revoked: false,
      classId: cls?.id ?? null,
      studentId,
    }
    store.social.orgInvites.set(invite.token, invite)
    return { link: linkOf(invite) }
  })

  r.on('GET', '/orgs/:id/invites', (ctx): SpaceJoinLink[] => {
    const { user, org, role, store } = spaceOf(ctx)
    memberOnly(role)
    return [...store.social.orgInvites.values()]
      .filter(
        (i) =>
          i.orgId === org.id &&
          i.id !== undefined &&
          linkWorks(i) &&
          i.expiresAt > store.now() &&
          (isManager(role) || i.createdBy === user.id),
      )
      .map((i) => ({
        id: i.id!,
        role: i.role,
        hint: linkOf(i).slice(0, -16),
        uses: i.uses ?? 0,
        maxUses: i.maxUses ?? null,
        expiresAt: new Date(i.expiresAt).toISOString(),
        byName: displayName(store.users.get(i.createdBy ?? '')) || null,
      }))
  })

  r.on('DELETE', '/orgs/:id/invites/:invite', (ctx) => {
    const { user, org, role, store } = spaceOf(ctx)
    const invite = [...store.social.orgInvites.values()].find((i) => i.orgId === org.id && i.id === param(ctx, 'invite'))
    if (!invite) throw new HttpError(404, 'not_found')
    if (!isManager(role) && invite.createdBy !== user.id) throw new HttpError(403, 'forbidden')
    invite.revoked = true
    return {}
  })

  r.on('PUT', '/orgs/:id/me/listing', (ctx) => {
    const { user, org, role, store } = spaceOf(ctx)
    memberOnly(role)
    if (kindOf(store, org.id) !== 'syndicate') throw new HttpError(409, 'not_allowed')
    const listed = jsonBody(ctx).listed
    if (typeof listed !== 'boolean') throw new HttpError(400, 'bad_request', { field: 'listed' })
    const set = spacesOf(store).extraOf(org.id).listed
    if (listed) set.add(user.id)
    else set.delete(user.id)
    return {}
  })

  r.on('POST', '/orgs/:id/members/:member/licence', (ctx) => {
    const { org, role, store } = spaceOf(ctx)
    managerOnly(role)
    if (kindOf(store, org.id) !== 'syndicate') throw new HttpError(409, 'not_allowed')
    const member = param(ctx, 'member')
    if (!org.members.has(member)) throw new HttpError(404, 'not_found')
    const licensed = jsonBody(ctx).licensed
    if (typeof licensed !== 'boolean') throw new HttpError(400, 'bad_request', { field: 'licensed' })
    const set = spacesOf(store).extraOf(org.id).licensed
    if (licensed) set.add(member)
    else set.delete(member)
    return {}
  })

  /** The owner sends documents (files the owner uploaded); the space waits for the reviewers. */
  r.on('POST', '/orgs/:id/verify-request', (ctx) => {
    const { user, org, role, store } = spaceOf(ctx)
    if (role !== 'owner') throw new HttpError(403, 'forbidden')
    const info = shopsOf(store).spaces.get(org.id) ?? {
      kind: kindOf(store, org.id),
      city: '',
      description: '',
      verifyStatus: 'none' as const,
    }
    if (org.verified) throw new HttpError(409, 'already_verified')
    if (info.verifyStatus === 'pending') throw new HttpError(409, 'already_requested')
    const body = jsonBody(ctx)
    const docs = ownDocs(store, user, body.docs)
    const note = (optStr(body, 'note', 1000) ?? '').trim()
    shopsOf(store).spaces.set(org.id, { ...info, verifyStatus: 'pending' })
    queueVerify(store, {
      id: org.id,
      kind: 'space',
      name: org.name,
      handle: '',
      category: null,
      city: info.city || null,
      spaceKind: info.kind,
      memberCount: org.members.size,
      ownerName: displayName(user),
      note: note || null,
      docs,
    })
    return {}
  })

  r.on('GET', '/directory', (ctx): DirectoryEntry[] => {
    auth(ctx)
    const { store } = ctx.deps
    const words = (ctx.query.get('q') ?? '').split(/\s+/).filter((w) => w !== '')
    const state = spacesOf(store)
    const out: DirectoryEntry[] = []
    for (const org of store.social.orgs.values()) {
      if (kindOf(store, org.id) !== 'syndicate') continue
      const extra = state.extraOf(org.id)
      const city = shopsOf(store).spaces.get(org.id)?.city || null
      for (const id of extra.listed) {
        const u = store.users.get(id)
        if (!u || !org.members.has(id)) continue
        const entry: DirectoryEntry = {
          userId: id,
          displayName: displayName(u),
          title: extra.titles.get(id) ?? null,
          specialty: extra.profession || null,
          org: { name: org.name },
          city,
        }
        const text = [entry.displayName, entry.title, entry.specialty, org.name, city].filter(Boolean).join(' ')
        if (words.every((w) => matchesSearch(text, w))) out.push(entry)
      }
    }
    return out.slice(0, 50)
  })
}

/** 1 to 5 ids of files the user uploaded. */
export function ownDocs(store: Store, user: User, value: unknown): string[] {
  if (!Array.isArray(value) || value.length === 0 || value.length > MAX_DOCS) throw new HttpError(400, 'bad_request', { field: 'docs' })
  for (const id of value) {
    const file = typeof id === 'string' ? store.files.get(id) : undefined
    if (!file || file.ownerId !== user.id) throw new HttpError(400, 'bad_request', { field: 'docs' })
  }
  return [...new Set(value as string[])]
}

/** A request for the reviewers' queue; an earlier request of the same space or channel leaves it. */
export function queueVerify(
  store: Store,
  request: Omit<Parameters<ReturnType<typeof moderationOf>['verify']['push']>[0], 'status' | 'similar'>,
): void {
  const queue = moderationOf(store).verify
  for (let i = queue.length - 1; i >= 0; i--) if (queue[i]!.kind === request.kind && queue[i]!.id === request.id) queue.splice(i, 1)
  queue.push({ ...request, status: 'pending', similar: [] })
}
