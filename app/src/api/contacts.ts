import type { Caller, Loose } from './client'
import type { BlockedUser, UserCard } from './contract'
import { path } from './paths'

export function contactsApi(c: Caller) {
  return {
    contacts: () => c.call<UserCard[]>('GET', '/contacts'),
    addContact: (phone: string) => c.call<UserCard>('POST', '/contacts', { phone }),
    blocks: () => c.call<BlockedUser[]>('GET', '/blocks'),
    block: (userId: string) => c.call<Loose>('POST', '/blocks', { userId }),
    unblock: (userId: string) => c.call<Loose>('DELETE', path`/blocks/${userId}`),
  }
}
export type ContactsApi = ReturnType<typeof contactsApi>
