// Reports, limits and their appeals, the moderators' console (statistics, the report and appeal
// queues, verification of spaces and channels, look-alike names, users, the action log) and the
// public transparency figures, each resource in its own file under moderation/. Every "/admin" route
// needs a platform role other than "user".
import { randomUUID } from 'node:crypto'
import type { LimitKind } from '../../../app/src/platform/api/contract/moderation.ts'
import type { Control } from '../control.ts'
import { HttpError, type Router } from '../http.ts'
import { accountOf } from './account.ts'
import { figureRoutes } from './moderation/figures.ts'
import { limitRoutes } from './moderation/limits.ts'
import { reportRoutes } from './moderation/reports.ts'
import { limitUser, moderationOf, type StoredFlag, type VerifyRequest } from './moderation/state.ts'
import { userRoutes } from './moderation/users.ts'
import { verificationRoutes } from './moderation/verification.ts'

export function moderationRoutes(r: Router): void {
  reportRoutes(r)
  limitRoutes(r)
  figureRoutes(r)
  verificationRoutes(r)
  userRoutes(r)
}

/** Control switches of moderation (see the README). */
export function moderationControl(control: Control): void {
  /**
   * {kind: "space" | "channel", id?, name, handle?, category?, city?, spaceKind?, memberCount?,
   * ownerName?, note?, similar?, docs?}: a verification request waiting for review: `{id}`.
   */
  control.on('POST /verify-requests', (body, { store }) => {
    if ((body.kind !== 'space' && body.kind !== 'channel') || typeof body.name !== 'string') throw new HttpError(400, 'bad_request')
    const text = (v: unknown) => (typeof v === 'string' ? v : null)
    const request: VerifyRequest = {
      id: text(body.id) ?? randomUUID(),
      kind: body.kind,
      status: 'pending',
      name: body.name,
      handle: text(body.handle) ?? '',
      category: text(body.category),
      city: text(body.city),
      spaceKind: text(body.spaceKind) ?? 'business',
      memberCount: typeof body.memberCount === 'number' ? body.memberCount : 1,
      ownerName: text(body.ownerName) ?? '',
      note: text(body.note),
      similar: Array.isArray(body.similar) ? (body.similar as { name: string; label: string }[]) : [],
      docs: Array.isArray(body.docs) ? (body.docs as string[]) : [],
    }
    moderationOf(store).verify.push(request)
    return { id: request.id }
  })

  /** {kind, name, similarName, byName?, targetId}: a name close to a verified one: `{id}`. */
  control.on('POST /name-flags', (body, { store }) => {
    if (typeof body.name !== 'string' || typeof body.similarName !== 'string' || typeof body.targetId !== 'string')
      throw new HttpError(400, 'bad_request')
    const flag: StoredFlag = {
      id: randomUUID(),
      kind: body.kind === 'space' ? 'space' : 'channel',
      name: body.name,
      similarName: body.similarName,
      byName: typeof body.byName === 'string' ? body.byName : '',
      targetId: body.targetId,
      status: 'open',
    }
    moderationOf(store).flags.push(flag)
    return { id: flag.id }
  })

  /** {fileId, url}: the link "GET /files/{id}/url" answers for the file (not proxied). */
  control.on('POST /file-links', (body, { store }) => {
    if (typeof body.fileId !== 'string' || typeof body.url !== 'string') throw new HttpError(400, 'bad_request')
    moderationOf(store).fileLinks.set(body.fileId, body.url)
    return {}
  })

  /** {userId, kinds?, hours?, reason?}: limits set automatically (counted as such): the user's limits. */
  control.on('POST /auto-limits', (body, { store }) => {
    const user = typeof body.userId === 'string' ? store.users.get(body.userId) : undefined
    if (!user) throw new HttpError(404, 'not_found')
    const kinds: LimitKind[] = Array.isArray(body.kinds) ? (body.kinds as LimitKind[]) : ['strangers']
    const hours = typeof body.hours === 'number' ? body.hours : 24
    limitUser(store, user, kinds, hours, typeof body.reason === 'string' ? body.reason : 'signal_strangers')
    moderationOf(store).tally.limitsAutomatic += kinds.length
    return accountOf(user).limits
  })
}
