// Contacts and people found by phone or handle.

/** A person as contact lists, mute lists and viewer lists show them. */
export interface UserCard {
  id: string
  displayName: string
  phone: string
  verified: boolean
}
