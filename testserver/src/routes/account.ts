// The account's own resources beyond the profile: its sessions (signed-in devices), the limits placed
// on it, and deleting it. The profile's settings that the settings screen changes live here too,
// beside the stored user (who may add the user to groups lives with the social state).
import { randomUUID } from 'node:crypto'
import type { AccountLimit, SessionInfo } from '../../../app/src/platform/api/contract/me.ts'
import type { PlatformRole } from '../../../app/src/platform/api/contract/moderation.ts'
import { CLOSE_SESSION } from '../../../app/src/platform/api/contract/realtime.ts'
import { auth, HttpError, jsonBody, param, str, type Ctx, type Router } from '../http.ts'
import type { Control } from '../control.ts'
import type { Session, Store, User } from '../store.ts'
import { normalizePhone } from './auth.ts'

export interface AccountSettings {
  pushPreview: boolean
  platformRole: PlatformRole
  limits: AccountLimit[]
}

const settings = new WeakMap<User, AccountSettings>()
const sessionMeta = new WeakMap<Session, { linked: boolean; lastSeen: number }>()

/** The account settings of a user, made with the defaults on first use. */
export function accountOf(user: User): AccountSettings {
  let found = settings.get(user)
  if (!found) {
    found = { pushPreview: true, platformRole: 'user', limits: [] }
    settings.set(user, found)
  }
  return found
}

/** What this module keeps beside the store's users and sessions, as a saved server state holds it. */
export interface SavedAccounts {
  settings: [User, AccountSettings][]
  sessions: [Session, { linked: boolean; lastSeen: number }][]
}

export function saveAccounts(store: Store): SavedAccounts {
  const users = [...store.users.values()]
  return {
    settings: users.flatMap((u): [User, AccountSettings][] => (settings.has(u) ? [[u, settings.get(u)!]] : [])),
    sessions: users.flatMap((u) =>
      store.sessionsOf(u.id).flatMap((s): SavedAccounts['sessions'] => (sessionMeta.has(s) ? [[s, sessionMeta.get(s)!]] : [])),
    ),
  }
}

/** Puts back what `saveAccounts` answered, once the store's users and sessions are back (the same objects). */
export function restoreAccounts(saved: SavedAccounts): void {
  for (const [user, s] of saved.settings) settings.set(user, s)
  for (const [session, meta] of saved.sessions) sessionMeta.set(session, meta)
}

/** Marks a session as added by linking from another device. */
export function markLinked(session: Session): void {
  sessionMeta.set(session, { linked: true, lastSeen: session.createdAt })
}

/** The signed-in user of the request, noting that its session was active now. */
function seen(ctx: Ctx): { user: User; session: Session } {
  const found = auth(ctx)
  const meta = sessionMeta.get(found.session) ?? { linked: false, lastSeen: found.session.createdAt }
  meta.lastSeen = ctx.deps.store.now()
  sessionMeta.set(found.session, meta)
  return found
}

function sessionInfo(session: Session, current: Session): SessionInfo {
  const meta = sessionMeta.get(session)
  return {
    id: session.id,
    name: session.device,
    platform: session.platform,
    linked: meta?.linked ?? false,
    current: session.id === current.id,
    lastSeenAt: new Date(meta?.lastSeen ?? session.createdAt).toISOString(),
  }
}

export function accountRoutes(r: Router): void {
  r.on('GET', '/me/sessions', (ctx) => {
    const { user, session } = seen(ctx)
    return ctx.deps.store.sessionsOf(user.id).map((s) => sessionInfo(s, session))
  })

  r.on('DELETE', '/me/sessions/:id', (ctx) => {
    const { user } = seen(ctx)
    const target = ctx.deps.store.sessionsOf(user.id).find((s) => s.id === param(ctx, 'id'))
    if (!target) throw new HttpError(404, 'not_found')
    ctx.deps.store.endSession(target.token)
    ctx.deps.hub.closeSockets(CLOSE_SESSION, 'session ended', { sessionId: target.id })
    ctx.deps.hub.toUser(user.id, { type: 'devices' })
    return {}
  })

  r.on('DELETE', '/me', (ctx) => {
    const { user } = seen(ctx)
    const typed = str(jsonBody(ctx), 'confirmPhone', 64)
    if (normalizePhone(typed) !== user.phone) throw new HttpError(400, 'phone_mismatch')
    const ended = ctx.deps.store.deleteUser(user.id)
    for (const s of ended) ctx.deps.hub.closeSockets(CLOSE_SESSION, 'session ended', { sessionId: s.id })
    return {}
  })

  r.on('GET', '/me/limits', (ctx) => accountOf(seen(ctx).user).limits)
}

/** Control switch "POST account": sets a user's platform role and limits (see the README). */
export function accountControl(control: Control): void {
  control.on('POST /account', (body, { store }) => {
    const user = typeof body.userId === 'string' ? store.users.get(body.userId) : undefined
    if (!user) throw new HttpError(404, 'not_found')
    const account = accountOf(user)
    if (typeof body.platformRole === 'string') account.platformRole = body.platformRole
    if (Array.isArray(body.limits)) {
      account.limits = body.limits.map((l: Record<string, unknown>) => ({
        id: typeof l.id === 'string' ? l.id : randomUUID(),
        kind: typeof l.kind === 'string' ? l.kind : 'messaging',
        endsAt: typeof l.endsAt === 'string' ? l.endsAt : null,
        reason: typeof l.reason === 'string' ? l.reason : 'spam',
        appeal: null,
      }))
    }
    return { platformRole: account.platformRole, limits: account.limits }
  })
}
