// The new-chat screen's requests without the drawing: creating a direct chat, a group or a channel
// one request at a time (a second press while one runs does nothing, so no second group appears),
// adding a contact by phone, and the contact lists it keeps. While the chat engine runs, a new group
// is made end-to-end encrypted before it opens, as the screen's note says it is.
import type { ChatCreated, GroupCreated } from '@/platform/api/contract/chats'
import type { UserCard } from '@/platform/api/contract/contacts'
import type { StringKey } from '@/shared/texts'
import { addContactFailure, createFailure, groupOutcome } from './outcomes'

export type NewChatMode = 'direct' | 'group' | 'channel'

export interface NewChatApi {
  direct(userId: string): Promise<Pick<ChatCreated, 'chatId'>>
  group(title: string, memberIds: string[]): Promise<Pick<GroupCreated, 'chatId' | 'skipped'>>
  channel(title: string): Promise<Pick<ChatCreated, 'chatId'>>
  addContact(phone: string): Promise<UserCard>
}

export type CreateOutcome =
  /** Open the chat. */
  | { kind: 'open'; chatId: string }
  /**
   * The group was made without some of the ticked people (the server's `skipped`, by id): the screen
   * stays and says so with `skippedInvite`, so nobody is left out unnoticed.
   */
  | { kind: 'skipped'; chatId: string; skipped: string[] }
  | { kind: 'failed'; key: StringKey }
  /** Nothing was sent: a blank title, or a request already running. */
  | { kind: 'ignored' }

/**
 * Makes a just-created group end-to-end encrypted: the chat engine moves the chat to MLS, founds its
 * group and brings the members' devices in.
 */
export type SecureGroup = (chatId: string) => Promise<unknown>

/** The running engine's way to make a chat end-to-end encrypted, or null when it has none. */
export function groupSecurer(engine: unknown): SecureGroup | null {
  const e = engine as { migrate?: unknown } | null
  return e && typeof e.migrate === 'function' ? (chatId) => (e.migrate as SecureGroup).call(e, chatId) : null
}

export type AddContactOutcome =
  { kind: 'added'; contacts: UserCard[] } | { kind: 'failed'; key: StringKey; inviteThem: boolean } | { kind: 'ignored' }

/** The list with the contact in place of one with the same id, else at the end. */
export function upsertContact(list: readonly UserCard[], contact: UserCard): UserCard[] {
  const at = list.findIndex((c) => c.id === contact.id)
  return at < 0 ? [...list, contact] : list.map((c, i) => (i === at ? contact : c))
}

/** Ticks or unticks an id. */
export function toggleId(ids: readonly string[], id: string): string[] {
  return ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]
}

/** The contacts that are not members yet (the members screen's add panel). */
export function contactsNotMembers(contacts: readonly UserCard[], members: readonly { id: string }[]): UserCard[] {
  const inChat = new Set(members.map((m) => m.id))
  return contacts.filter((c) => !inChat.has(c.id))
}

export class NewChatRequests {
  /** A request is running; the create and add buttons are disabled meanwhile. */
  busy = false
  /**
   * A group the server made that did not open because making it end-to-end encrypted failed: the
   * next press of create goes on with this group instead of making another one.
   */
  private unsecured: { chatId: string; skipped: string[] } | null = null

  constructor(private readonly api: NewChatApi) {}

  private async once<T>(run: () => Promise<T>, ignored: T): Promise<T> {
    if (this.busy) return ignored
    this.busy = true
    try {
      return await run()
    } finally {
      this.busy = false
    }
  }

  /** A direct chat with a contact (found again when it exists). */
  direct(userId: string): Promise<CreateOutcome> {
    return this.once<CreateOutcome>(
      async () => {
        try {
          return { kind: 'open', chatId: (await this.api.direct(userId)).chatId }
        } catch (err) {
          return { kind: 'failed', key: createFailure(err) }
        }
      },
      { kind: 'ignored' },
    )
  }

  /**
   * A group with the title as typed and the ticked contacts, or a channel with the title. With
   * `secure` (the chat engine runs) the group opens only once it is end-to-end encrypted; when that
   * fails the screen shows why and the group waits for the next press. A group the server made
   * without some of the ticked people does not open: the outcome names them.
   */
  create(mode: 'group' | 'channel', title: string, memberIds: readonly string[], secure?: SecureGroup | null): Promise<CreateOutcome> {
    if (title.trim() === '') return Promise.resolve({ kind: 'ignored' })
    return this.once<CreateOutcome>(
      async () => {
        try {
          if (mode === 'channel') return { kind: 'open', chatId: (await this.api.channel(title)).chatId }
          const group = this.unsecured ?? groupOutcome(await this.api.group(title, [...memberIds]))
          this.unsecured = group
          if (secure) await secure(group.chatId)
          this.unsecured = null
          return group.skipped.length > 0 ? { kind: 'skipped', ...group } : { kind: 'open', chatId: group.chatId }
        } catch (err) {
          return { kind: 'failed', key: createFailure(err) }
        }
      },
      { kind: 'ignored' },
    )
  }

  /** Adds a contact by phone into `contacts`. */
  addContact(phone: string, contacts: readonly UserCard[]): Promise<AddContactOutcome> {
    if (phone.trim() === '') return Promise.resolve({ kind: 'ignored' })
    return this.once<AddContactOutcome>(
      async () => {
        try {
          return { kind: 'added', contacts: upsertContact(contacts, await this.api.addContact(phone)) }
        } catch (err) {
          return { kind: 'failed', ...addContactFailure(err) }
        }
      },
      { kind: 'ignored' },
    )
  }
}
