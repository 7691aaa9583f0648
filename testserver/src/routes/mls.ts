// The MLS delivery service: devices and their key packages, each chat's group epoch, founding,
// key-package claims, commits with their welcomes, delivery verifiers, and MLS messages.
import { randomUUID } from 'node:crypto'
import type { Message, MessageAttachment } from '../../../app/src/platform/api/contract/messages.ts'
import type {
  MlsChatState,
  MlsClaimedKeyPackage,
  MlsCommitAnswer,
  MlsPendingWelcome,
  MlsRegistration,
} from '../../../app/src/platform/api/contract/mls.ts'
import type { ServerEvent } from '../../../app/src/platform/api/contract/realtime.ts'
import { base64, base64url } from '../bytes.ts'
import { auth, HttpError, int, jsonBody, param, str, type Ctx, type Router } from '../http.ts'
import type { MlsDevice, MlsGroup } from '../mls-state.ts'
import { attachmentOf, type Chat, type Member as ChatMember, type Session, type User } from '../store.ts'

export const KEY_PACKAGE_STOCK = 20
const KEY_PACKAGES_MAX = 100
const LIST_MAX = 200
const PAGE_DEFAULT = 100
const PAGE_MAX = 500

function ids(body: Record<string, unknown>, name: string): string[] {
  const v = body[name]
  if (!Array.isArray(v) || v.length > LIST_MAX || !v.every((x) => typeof x === 'string' && x !== '' && x.length <= 64)) {
    throw new HttpError(400, 'bad_request', { field: name })
  }
  return [...new Set(v as string[])]
}

function decimal(value: string | null, name: string): bigint | null {
  if (value === null) return null
  if (!/^\d{1,30}$/.test(value)) throw new HttpError(400, 'bad_request', { field: name })
  return BigInt(value)
}

interface Member {
  user: User
  session: Session
  chat: Chat
  group: MlsGroup
}

/** The signed-in member of the path's chat. */
function member(ctx: Ctx): Member {
  const { user, session } = auth(ctx)
  const chat = ctx.deps.store.chatOf(param(ctx, 'id'), user.id)
  if (!chat) throw new HttpError(404, 'not_found')
  return { user, session, chat, group: ctx.deps.store.mls.group(chat.id) }
}

/** The MLS device of the request's session. */
function device(ctx: Ctx, session: Session): MlsDevice {
  const found = ctx.deps.store.mls.deviceOf(session)
  if (!found) throw new HttpError(409, 'no_mls_device')
  return found
}

function broadcast(ctx: Ctx, chat: Chat, frame: ServerEvent): void {
  for (const id of chat.members.keys()) ctx.deps.hub.toUser(id, frame)
}

function staleUnless(group: MlsGroup, epoch: number): void {
  if (group.epoch === 0 || epoch !== group.epoch) throw new HttpError(409, 'stale_epoch', { epoch: group.epoch })
}

export function mlsRoutes(r: Router): void {
  r.on('POST', '/mls/devices', (ctx): MlsRegistration => {
    const { session } = auth(ctx)
    const replace = jsonBody(ctx).replace
    if (replace !== undefined && typeof replace !== 'boolean') throw new HttpError(400, 'bad_request', { field: 'replace' })
    const d = ctx.deps.store.mls.register(session, replace === true)
    return { deviceId: d.id, keyPackages: d.keyPackages.length, keyPackageStock: KEY_PACKAGE_STOCK }
  })

  r.on('PUT', '/mls/devices/me/key-packages', (ctx) => {
    const d = device(ctx, auth(ctx).session)
    const list = jsonBody(ctx).keyPackages
    if (!Array.isArray(list) || list.length > KEY_PACKAGES_MAX) throw new HttpError(400, 'bad_request', { field: 'keyPackages' })
    const packages = list.map((_, i) => base64(list as unknown as Record<string, unknown>, String(i)))
    if (d.keyPackages.length + packages.length > KEY_PACKAGES_MAX) throw new HttpError(409, 'too_many_key_packages')
    d.keyPackages.push(...packages)
    for (const listener of ctx.deps.store.mls.keyPackageListeners) listener(d)
    return { keyPackages: d.keyPackages.length }
  })

  r.on('GET', '/mls/chats/:id', (ctx): MlsChatState => {
    const { user, chat, group } = member(ctx)
    return {
      epoch: group.epoch,
      kind: chat.kind,
      role: chat.members.get(user.id)!.role,
      devices: ctx.deps.store.mls.devicesOf(chat.members.keys()).map((d) => ({ userId: d.userId, deviceId: d.id })),
      deliveryVerifier: group.verifiers.has(group.epoch),
    }
  })

  r.on('POST', '/mls/chats/:id/found', (ctx) => {
    const { user, session, chat, group } = member(ctx)
    const me = device(ctx, session)
    // A chat that is not end-to-end encrypted by design never gets a group, whoever asks.
    if (!mayEncrypt(chat)) return { founder: false }
    // The founder adds every other device, and in a group a plain member's device may add only its
    // own user's: a member that asked first (its device syncs on the new chat's frame) would found a
    // group that no other user could ever join. So in a group only an owner's or admin's device founds.
    const mayFound = chat.kind === 'direct' || mayChangeRoster(chat, user)
    if (mayFound && group.epoch === 0 && (group.founder === null || !ctx.deps.store.mls.devices.has(group.founder))) group.founder = me.id
    return { founder: group.epoch === 0 && group.founder === me.id }
  })

  r.on('POST', '/mls/chats/:id/key-packages', (ctx): MlsClaimedKeyPackage[] => {
    const { user, session, chat } = member(ctx)
    const me = device(ctx, session)
    const body = jsonBody(ctx)
    const { mls, social } = ctx.deps.store
    const inChat = mls.devicesOf(chat.members.keys()).filter((d) => d.id !== me.id)
    let wanted: typeof inChat
    if (body.deviceIds !== undefined && body.userIds === undefined) {
      const asked = new Set(ids(body, 'deviceIds'))
      wanted = inChat.filter((d) => asked.has(d.id))
    } else if (body.userIds !== undefined && body.deviceIds === undefined) {
      const asked = ids(body, 'userIds')
      // An owner or admin of a group may also claim for people being added, so that the commit that
      // adds them to the roster brings their devices in at once; only people who allow it.
      const outsiders = mayChangeRoster(chat, user) ? asked.filter((id) => !chat.members.has(id) && social.mayAdd(user.id, id)) : []
      wanted = [...inChat.filter((d) => asked.includes(d.userId)), ...mls.devicesOf(outsiders)]
    } else {
      throw new HttpError(400, 'bad_request')
    }
    const out: MlsClaimedKeyPackage[] = []
    for (const d of wanted) {
      const keyPackage = d.keyPackages.shift()
      if (keyPackage) out.push({ userId: d.userId, deviceId: d.id, keyPackage })
    }
    return out
  })

  r.on('POST', '/mls/chats/:id/commits', (ctx): MlsCommitAnswer => {
    const { user, session, chat, group } = member(ctx)
    const me = device(ctx, session)
    const body = jsonBody(ctx)
    const epoch = int(body, 'epoch')
    const commit = base64(body, 'commit')
    const welcome = body.welcome === undefined ? null : base64(body, 'welcome')
    const added = welcome === null ? [] : ids(body, 'addedDeviceIds')
    const verifier = body.deliveryVerifier === undefined ? null : base64url(body, 'deliveryVerifier', 32)
    const { store } = ctx.deps
    const change = declaredChange(Buffer.from(commit, 'base64'))
    if (change?.roster) checkRoster(chat, user, change.roster)
    // Devices welcomed by this commit: members' devices, or those of the people its roster adds.
    const joining = change?.roster?.op === 'add' ? addableUsers(ctx, chat, user, change.roster.users) : []
    const inChat = new Set(store.mls.devicesOf([...chat.members.keys(), ...joining]).map((d) => d.id))
    if (!added.every((id) => inChat.has(id))) throw new HttpError(400, 'bad_request', { field: 'addedDeviceIds' })
    if (epoch !== group.epoch) throw new HttpError(409, 'stale_epoch', { epoch: group.epoch })
    if (group.epoch === 0 && group.founder !== me.id) throw new HttpError(403, 'not_founder')
    const { message } = store.addMessage(chat, user, { clientId: `commit-${randomUUID()}`, kind: 'mls_commit', body: commit })
    if (group.epoch === 0) group.devices.add(me.id)
    group.epoch += 1
    if (verifier) group.verifiers.set(group.epoch, verifier)
    for (const id of added) store.mls.addWelcome(id, chat.id, message.seq, welcome!)
    if (change) {
      for (const id of change.added) group.devices.add(id)
      for (const id of change.removed) {
        group.devices.delete(id)
        group.toRemove.delete(id)
      }
      if (change.roster) applyRoster(ctx, chat, user, me, group, change.roster)
    }
    broadcast(ctx, chat, { type: 'message', message })
    return { seq: message.seq, createdAt: message.createdAt, epoch: group.epoch }
  })

  r.on('PUT', '/mls/chats/:id/delivery-verifier', (ctx) => {
    const { group } = member(ctx)
    const body = jsonBody(ctx)
    const epoch = int(body, 'epoch')
    const verifier = base64url(body, 'verifier', 32)
    staleUnless(group, epoch)
    // The first verifier of an epoch stays: every member computes the same one.
    if (!group.verifiers.has(epoch)) group.verifiers.set(epoch, verifier)
    return {}
  })

  r.on('GET', '/mls/welcomes', (ctx): MlsPendingWelcome[] => {
    const me = device(ctx, auth(ctx).session)
    const after = decimal(ctx.query.get('after'), 'after') ?? 0n
    const chatId = ctx.query.get('chatId')
    return ctx.deps.store.mls
      .welcomesOf(me.id, after, chatId)
      .slice(0, PAGE_DEFAULT)
      .map((w) => ({ id: w.id.toString(), chatId: w.chatId, commitSeq: w.commitSeq, welcome: w.welcome }))
  })

  r.on('DELETE', '/mls/welcomes/:id', (ctx) => {
    const me = device(ctx, auth(ctx).session)
    const id = decimal(param(ctx, 'id'), 'id')!
    if (!ctx.deps.store.mls.dropWelcome(me.id, id)) throw new HttpError(404, 'not_found')
    return {}
  })

  r.on('POST', '/mls/chats/:id/unverified-commits', (ctx) => {
    const { chat, group } = member(ctx)
    const seq = int(jsonBody(ctx), 'seq')
    const target = chat.messages[seq - 1]
    if (!target || target.kind !== 'mls_commit') throw new HttpError(404, 'not_found')
    if (!group.unverifiedReports.includes(seq)) group.unverifiedReports.push(seq)
    return {}
  })

  r.on('GET', '/mls/chats/:id/messages', (ctx) => {
    const { chat } = member(ctx)
    const after = decimal(ctx.query.get('after'), 'after')
    const limitText = ctx.query.get('limit')
    const limit = limitText === null ? PAGE_DEFAULT : Number(decimal(limitText, 'limit'))
    if (after === null || limit < 1 || limit > PAGE_MAX) throw new HttpError(400, 'bad_request')
    const hidden = ctx.deps.store.mls.hidden.get(chat.id)
    // A chat's messages are appended with seq = index + 1, so the page starts at index `after` rather
    // than filtering the whole chat on every page (a long catch-up read each message once per page).
    const page: Message[] = []
    for (
      let i = after < BigInt(chat.messages.length) ? Number(after) : chat.messages.length;
      i < chat.messages.length && page.length < limit;
      i++
    ) {
      const m = chat.messages[i]!
      if (!hidden?.has(m.seq)) page.push(m)
    }
    return page
  })

  r.on('POST', '/mls/chats/:id/migrate', (ctx) => {
    const { user, chat, group } = member(ctx)
    if (!mayEncrypt(chat)) throw new HttpError(409, 'not_allowed')
    if (!group.migrated) {
      group.migrated = true
      const { message } = ctx.deps.store.addMessage(chat, user, { clientId: `migrate-${randomUUID()}`, kind: 'mls_migrated', body: '' })
      broadcast(ctx, chat, { type: 'message', message })
      broadcast(ctx, chat, { type: 'chat', chatId: chat.id })
    }
    return { migrated: true }
  })
}

/**
 * An MLS message sent the ordinary way ("POST /chats/{id}/messages" with an `epoch`): stored as kind
 * "mls" when the group is at that epoch. A repeated client id answers the message already stored.
 */
export function sendMlsMessage(ctx: Ctx, chat: Chat, user: User, body: Record<string, unknown>) {
  const { store } = ctx.deps
  const clientId = str(body, 'clientId', 64)
  if (!clientId) throw new HttpError(400, 'bad_request', { field: 'clientId' })
  const epoch = int(body, 'epoch')
  const ciphertext = base64(body, 'body')
  let attachment: MessageAttachment | undefined
  if (body.fileId !== undefined) {
    const file = store.files.get(str(body, 'fileId', 64))
    if (!file || !store.canRead(file, user.id)) throw new HttpError(404, 'not_found')
    if (file.expired) throw new HttpError(410, 'expired')
    attachment = attachmentOf(file)
  }
  // A resend of a message already stored, also one that first went out sealed, answers that message.
  const known = chat.byClientId.get(`${user.id}\n${clientId}`) ?? chat.byClientId.get(`\nsealed\n${clientId}`)
  if (known) return known
  const group = store.mls.group(chat.id)
  staleUnless(group, epoch)
  if (group.toRemove.size > 0) throw new HttpError(409, 'members_changed')
  const { message, fresh } = store.addMessage(chat, user, { clientId, kind: 'mls', body: ciphertext, attachment })
  if (fresh) broadcast(ctx, chat, { type: 'message', message })
  return message
}

type Roster = { op: 'add' | 'remove'; users: string[] } | { op: 'role'; user: string; role: string } | { op: 'leave' }

interface DeclaredChange {
  added: string[]
  removed: string[]
  roster?: Roster
}

/** Reads an MLS variable-length size (RFC 9420 section 2.1.2) at `at`: [value, bytes used]. */
function varint(buf: Buffer, at: number): [number, number] {
  const first = buf[at]
  if (first === undefined) throw new Error('short')
  const prefix = first >> 6
  if (prefix === 0) return [first & 0x3f, 1]
  if (prefix === 1) return [buf.readUInt16BE(at) & 0x3fff, 2]
  if (prefix === 2) return [buf.readUInt32BE(at) & 0x3fffffff, 4]
  throw new Error('bad varint')
}

function opaque(buf: Buffer, at: number): [Buffer, number] {
  const [size, used] = varint(buf, at)
  const start = at + used
  if (start + size > buf.length) throw new Error('short')
  return [buf.subarray(start, start + size), start + size]
}

/**
 * The authenticated data of an MLS commit (a public or private message): the committer's declared
 * change, which the server reads to keep the chat's roster. Null when there is none to read.
 */
export function declaredChange(message: Buffer): DeclaredChange | null {
  try {
    if (message.readUInt16BE(0) !== 1) return null
    const wireFormat = message.readUInt16BE(2)
    let at = 4
    let data: Buffer
    if (wireFormat === 1) {
      ;[, at] = opaque(message, at) // group id
      at += 8 // epoch
      const senderType = message[at]!
      at += 1
      if (senderType === 1 || senderType === 2) at += 4
      ;[data] = opaque(message, at)
    } else if (wireFormat === 2) {
      ;[, at] = opaque(message, at)
      at += 8 + 1 // epoch, content type
      ;[data] = opaque(message, at)
    } else {
      return null
    }
    const value = JSON.parse(data.toString('utf8')) as Record<string, unknown>
    const list = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [])
    const change: DeclaredChange = { added: list(value.added), removed: list(value.removed) }
    const r = value.roster as Record<string, unknown> | undefined
    if (r && (r.op === 'add' || r.op === 'remove') && Array.isArray(r.users)) change.roster = { op: r.op, users: list(r.users) }
    else if (r && r.op === 'role' && typeof r.user === 'string' && typeof r.role === 'string')
      change.roster = { op: 'role', user: r.user, role: r.role }
    else if (r && r.op === 'leave') change.roster = { op: 'leave' }
    return change
  } catch {
    return null
  }
}

const ROLES = new Set(['owner', 'admin', 'member'])

/**
 * Whether a chat may become end-to-end encrypted: direct chats and groups of people. Channels are
 * public, and the chats of organisation spaces (their groups, channels and shop chats) are kept on
 * the server so that the space's staff can moderate them: none of these ever gets an MLS group.
 */
export function mayEncrypt(chat: Pick<Chat, 'kind' | 'orgId' | 'shop'>): boolean {
  return chat.kind !== 'channel' && !chat.orgId && !chat.shop
}

/** Owners and admins change the roster of a group or channel; a direct chat's roster is fixed. */
function mayChangeRoster(chat: Chat, user: User): boolean {
  const role = chat.members.get(user.id)?.role
  return chat.kind !== 'direct' && (role === 'owner' || role === 'admin')
}

/** The users of a roster addition who are not members yet and whose privacy lets this user add them. */
function addableUsers(ctx: Ctx, chat: Chat, user: User, users: string[]): string[] {
  const { store } = ctx.deps
  return users.filter((id) => store.users.has(id) && !chat.members.has(id) && store.social.mayAdd(user.id, id))
}

/** A member operation needs an owner or admin, except leaving; a direct chat's roster is fixed. */
function checkRoster(chat: Chat, user: User, roster: Roster): void {
  if (roster.op === 'leave') return
  if (chat.kind === 'direct') throw new HttpError(403, 'not_allowed')
  const role = chat.members.get(user.id)?.role
  if (role !== 'owner' && role !== 'admin') throw new HttpError(403, 'not_allowed')
  if (roster.op === 'role' && (!ROLES.has(roster.role) || !chat.members.has(roster.user)))
    throw new HttpError(400, 'bad_request', { field: 'roster' })
}

function applyRoster(ctx: Ctx, chat: Chat, user: User, me: MlsDevice, group: MlsGroup, roster: Roster): void {
  const { store, hub } = ctx.deps
  const dropUser = (id: string) => {
    chat.members.delete(id)
    for (const d of store.mls.devicesOf([id])) if (group.devices.has(d.id)) group.toRemove.add(d.id)
    hub.toUser(id, { type: 'chat', chatId: chat.id })
  }
  switch (roster.op) {
    case 'add':
      for (const id of addableUsers(ctx, chat, user, roster.users)) chat.members.set(id, { role: 'member', deliveredSeq: 0, readSeq: 0 })
      break
    case 'remove':
      for (const id of roster.users) if (id !== user.id) dropUser(id)
      break
    case 'role':
      chat.members.get(roster.user)!.role = roster.role as ChatMember['role']
      break
    case 'leave':
      dropUser(user.id)
      group.toRemove.add(me.id)
      break
  }
  for (const id of chat.members.keys()) hub.toUser(id, { type: 'chat', chatId: chat.id })
}
