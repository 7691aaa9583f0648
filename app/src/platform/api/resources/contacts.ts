// Contacts: the user's list and adding one by phone number. `userCard` is the shape of a person in
// every list the server sends (contacts, story mutes and viewers).
import { answerOf, arrayOf, object, str, type Check } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type { UserCard } from '@/platform/api/contract/contacts'

export const userCard: Check<UserCard> = object<UserCard>({ id: str, displayName: str, phone: str })

const contactList = answerOf('GET /contacts', arrayOf(userCard))
const addedContact = answerOf('POST /contacts', userCard)

export function contactsResource(c: Pick<Caller, 'call'>) {
  return {
    contacts: async (): Promise<UserCard[]> => contactList(await c.call('GET', '/contacts')),
    /** Refused with "not_registered" when the number has no account. */
    addContact: async (phone: string): Promise<UserCard> => addedContact(await c.call('POST', '/contacts', { phone })),
  }
}
export type ContactsResource = ReturnType<typeof contactsResource>
