// Contacts: the user's list and adding one by phone number. `userCard` is the shape of a person in
// every list the server sends (contacts, story mutes and viewers).
import type { Api } from '@/api/api'
import { answerOf, arrayOf, object, str, type Check } from '@/api/check'
import type { UserCard } from '@/api/contract'

export const userCard: Check<UserCard> = object<UserCard>({ id: str, displayName: str, phone: str })

const contactList = answerOf('GET /contacts', arrayOf(userCard))
const addedContact = answerOf('POST /contacts', userCard)

export function contactsResource(api: Pick<Api, 'contacts' | 'addContact'>) {
  return {
    contacts: async (): Promise<UserCard[]> => contactList(await api.contacts()),
    /** Refused with "not_registered" when the number has no account. */
    addContact: async (phone: string): Promise<UserCard> => addedContact(await api.addContact(phone)),
  }
}
export type ContactsResource = ReturnType<typeof contactsResource>
