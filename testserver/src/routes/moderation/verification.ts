// Verification of spaces and channels, look-alike names, and the files of the requests that
// moderators review.
import type { FileLink } from '../../../../app/src/platform/api/contract/files.ts'
import type { NameFlag, PendingChannel, PendingSpace } from '../../../../app/src/platform/api/contract/moderation.ts'
import { auth, HttpError, jsonBody, param, type Router } from '../../http.ts'
import { shopsOf } from '../business/shops.ts'
import { log, mayReviewFile, moderationOf, staff } from './state.ts'

export function verificationRoutes(r: Router): void {
  r.on('GET', '/admin/orgs', (ctx): PendingSpace[] => {
    staff(ctx)
    const status = ctx.query.get('status') ?? 'pending'
    return moderationOf(ctx.deps.store)
      .verify.filter((v) => v.kind === 'space' && v.status === status)
      .map((v) => ({
        id: v.id,
        name: v.name,
        kind: v.spaceKind,
        city: v.city,
        memberCount: v.memberCount,
        ownerName: v.ownerName,
        note: v.note,
        docs: v.docs,
      }))
  })

  r.on('GET', '/admin/channels', (ctx): PendingChannel[] => {
    staff(ctx)
    const status = ctx.query.get('status') ?? 'pending'
    return moderationOf(ctx.deps.store)
      .verify.filter((v) => v.kind === 'channel' && v.status === status)
      .map((v) => ({
        id: v.id,
        title: v.name,
        handle: v.handle,
        category: v.category,
        memberCount: v.memberCount,
        ownerName: v.ownerName,
        note: v.note,
        similar: v.similar,
        docs: v.docs,
      }))
  })

  for (const [path, kind] of [
    ['/admin/orgs/:id/verify', 'space'],
    ['/admin/channels/:id/verify', 'channel'],
  ] as const) {
    r.on('POST', path, (ctx) => {
      const actor = staff(ctx)
      const request = moderationOf(ctx.deps.store).verify.find((v) => v.kind === kind && v.id === param(ctx, 'id'))
      if (!request) throw new HttpError(404, 'not_found')
      const decision = jsonBody(ctx).decision
      if (decision !== 'verified' && decision !== 'rejected') throw new HttpError(400, 'bad_request', { field: 'decision' })
      if (request.status !== 'pending') throw new HttpError(409, 'already_resolved')
      request.status = decision
      const org = kind === 'space' ? ctx.deps.store.social.orgs.get(request.id) : undefined
      if (org && decision === 'verified') org.verified = true
      // The space or channel itself shows the decision (a rejected one may ask again).
      const space = org ? shopsOf(ctx.deps.store).spaces.get(org.id) : undefined
      if (space) space.verifyStatus = decision
      const channel = kind === 'channel' ? ctx.deps.store.chats.get(request.id) : undefined
      if (channel?.verify) channel.verify.status = decision
      log(ctx, actor, `verify_${decision}`, kind)
      return {}
    })
  }

  r.on('GET', '/admin/name-flags', (ctx): NameFlag[] => {
    staff(ctx)
    return moderationOf(ctx.deps.store)
      .flags.filter((f) => f.status === 'open')
      .map(({ status: _s, ...flag }) => flag)
  })

  r.on('POST', '/admin/name-flags/:id', (ctx) => {
    const actor = staff(ctx)
    const flag = moderationOf(ctx.deps.store).flags.find((f) => f.id === param(ctx, 'id'))
    if (!flag) throw new HttpError(404, 'not_found')
    const status = jsonBody(ctx).status
    if (status !== 'dismissed' && status !== 'actioned') throw new HttpError(400, 'bad_request', { field: 'status' })
    flag.status = status
    log(ctx, actor, `name_flag_${status}`, flag.kind)
    return {}
  })

  /**
   * A link to a file for those who may read it: the link a test set, else proxied (the page
   * fetches "/files/{id}" with its token).
   */
  r.on('GET', '/files/:id/url', (ctx): FileLink => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    const file = store.files.get(param(ctx, 'id'))
    if (!file || !(store.canRead(file, user.id) || mayReviewFile(store, user, file.id))) throw new HttpError(404, 'not_found')
    const url = moderationOf(store).fileLinks.get(file.id)
    return url === undefined ? { url: null, proxied: true } : { url, proxied: false }
  })
}
