// "/contacts": the people a user saved by phone number.
import type { UserCard } from '../../../app/src/platform/api/contract/contacts.ts'
import { auth, HttpError, jsonBody, str, type Router } from '../http.ts'
import type { Store, User } from '../store.ts'
import { normalizePhone } from './auth.ts'

export const userCard = (user: User): UserCard => ({ id: user.id, displayName: user.name, phone: user.phone, verified: false })

/** The users with these ids that exist, in order. */
export function cards(store: Store, ids: Iterable<string>): UserCard[] {
  const out: UserCard[] = []
  for (const id of ids) {
    const user = store.users.get(id)
    if (user) out.push(userCard(user))
  }
  return out
}

export function contactsRoutes(r: Router): void {
  r.on('GET', '/contacts', (ctx) => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    return cards(store, store.social.contactsOf(user.id))
  })

  /** Saves a number; "not_registered" when no account has it, "bad_phone" when it is no mobile number. */
  r.on('POST', '/contacts', (ctx) => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    const phone = normalizePhone(str(jsonBody(ctx), 'phone', 64))
    if (!phone) throw new HttpError(400, 'bad_phone')
    const other = [...store.users.values()].find((u) => u.phone === phone)
    if (!other) throw new HttpError(404, 'not_registered')
    if (other.id === user.id) throw new HttpError(400, 'bad_request', { field: 'phone' })
    store.social.contactsOf(user.id).add(other.id)
    // Stories between the two may have become visible.
    ctx.deps.hub.toUser(other.id, { type: 'stories' })
    return userCard(other)
  })
}
