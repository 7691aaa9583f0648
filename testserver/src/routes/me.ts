import { WHO_CAN_ADD, type Profile, type WhoCanAdd } from '../../../app/src/platform/api/contract/me.ts'
import { auth, HttpError, jsonBody, type Router } from '../http.ts'
import type { Store, User } from '../store.ts'
import { accountOf } from './account.ts'

const LANGS = ['ar', 'ckb', 'en']

export function profileOf(user: User, store: Store): Profile {
  const account = accountOf(user)
  return {
    id: user.id,
    phone: user.phone,
    displayName: user.name,
    // kept for callers that read the older member
    name: user.name,
    lang: user.lang,
    pushPreview: account.pushPreview,
    whoCanAdd: store.social.whoCanAdd.get(user.id) ?? 'everyone',
    platformRole: account.platformRole,
  }
}

export function meRoutes(r: Router): void {
  r.on('GET', '/me', (ctx) => profileOf(auth(ctx).user, ctx.deps.store))

  // Every member is checked before any is applied, so a refused update changes nothing.
  r.on('PATCH', '/me', (ctx) => {
    const { user } = auth(ctx)
    const body = jsonBody(ctx)
    const nameValue = body.displayName !== undefined ? body.displayName : body.name
    let name: string | undefined
    if (nameValue !== undefined) {
      if (typeof nameValue !== 'string' || Array.from(nameValue.trim()).length > 64) {
        throw new HttpError(400, 'bad_request', { field: 'displayName' })
      }
      name = nameValue.trim()
    }
    if (body.lang !== undefined && (typeof body.lang !== 'string' || !LANGS.includes(body.lang))) {
      throw new HttpError(400, 'bad_request', { field: 'lang' })
    }
    if (body.pushPreview !== undefined && typeof body.pushPreview !== 'boolean') {
      throw new HttpError(400, 'bad_request', { field: 'pushPreview' })
    }
    if (body.whoCanAdd !== undefined && !WHO_CAN_ADD.includes(body.whoCanAdd as WhoCanAdd)) {
      throw new HttpError(400, 'bad_request', { field: 'whoCanAdd' })
    }
    const account = accountOf(user)
    if (name !== undefined) user.name = name
    if (typeof body.lang === 'string') user.lang = body.lang
    if (typeof body.pushPreview === 'boolean') account.pushPreview = body.pushPreview
    if (body.whoCanAdd !== undefined) ctx.deps.store.social.whoCanAdd.set(user.id, body.whoCanAdd as WhoCanAdd)
    return profileOf(user, ctx.deps.store)
  })
}
