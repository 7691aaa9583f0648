// The members screen's state and actions without the drawing: the member list, the error and
// information banners, the add panel (contacts loaded when it first opens) and the bot field. After
// every successful change the members are read again and the chat list is refreshed; every failure
// shows the text of its code in the error banner.
import type { UserCard } from '@/platform/api/contract/contacts'
import type { ChatMember } from '@/platform/api/contract/members'
import { errorKey, type StringKey } from '@/shared/texts'
import { contactsNotMembers, toggleId } from '@/features/invites/new-chat'
import {
  addChatMembers,
  applyMemberOp,
  botHandle,
  type MemberAction,
  type MemberDeps,
  type MembersApi,
  type MembersChat,
} from './member-actions'
import { Slice } from '@/shared/lib/slice'

export interface MembersState {
  members: ChatMember[]
  error: StringKey | null
  info: StringKey | null
  panelOpen: boolean
  /** Contacts that are not members yet (null until the panel first opened). */
  candidates: UserCard[] | null
  selected: string[]
  busy: boolean
}

export interface MembersModelDeps extends MemberDeps {
  api: MembersApi & {
    members(chatId: string): Promise<ChatMember[]>
    contacts(): Promise<UserCard[]>
    addBot(chatId: string, handle: string): Promise<unknown>
  }
  /** Refreshes the chat list (roles and titles there follow the change). */
  refreshChats(): void
}

export class MembersModel {
  private readonly store = new Slice<MembersState>({
    members: [],
    error: null,
    info: null,
    panelOpen: false,
    candidates: null,
    selected: [],
    busy: false,
  })
  private contacts: UserCard[] | null = null

  constructor(
    private readonly deps: MembersModelDeps,
    private readonly chat: () => MembersChat,
  ) {}

  readonly subscribe = this.store.subscribe
  readonly getSnapshot = this.store.getSnapshot

  private set(patch: Partial<MembersState>): void {
    this.store.set(patch)
  }

  /** Reads the members; a failure shows in the error banner. */
  async load(): Promise<void> {
    try {
      const members = await this.deps.api.members(this.chat().id)
      this.set({ members, candidates: this.contacts ? contactsNotMembers(this.contacts, members) : null })
    } catch (err) {
      this.set({ error: errorKey(err) })
    }
  }

  /** Runs one change; on success clears the error, shows `info`, reloads and refreshes the chat list. */
  private async change(run: () => Promise<unknown>, info: StringKey | null = null): Promise<boolean> {
    if (this.getSnapshot().busy) return false
    this.set({ busy: true, info: null })
    try {
      await run()
    } catch (err) {
      this.set({ busy: false, error: errorKey(err) })
      return false
    }
    this.set({ busy: false, error: null, info })
    await this.load()
    this.deps.refreshChats()
    return true
  }

  /** An action of a member's sheet (see `memberActions`). */
  act(member: ChatMember, action: MemberAction): Promise<boolean> {
    return this.change(() => applyMemberOp(this.deps, this.chat(), member, action.op))
  }

  /** Opens or closes the add panel; the contacts load when it first opens (empty on failure). */
  async togglePanel(): Promise<void> {
    const open = !this.getSnapshot().panelOpen
    this.set({ panelOpen: open })
    if (!open || this.contacts) return
    this.contacts = await this.deps.api.contacts().catch(() => [])
    this.set({ candidates: contactsNotMembers(this.contacts, this.getSnapshot().members) })
  }

  toggleSelected(userId: string): void {
    this.set({ selected: toggleId(this.getSnapshot().selected, userId) })
  }

  /** Adds the ticked contacts (nothing when none is ticked); success empties the selection and closes the panel. */
  async addSelected(): Promise<boolean> {
    const ids = this.getSnapshot().selected
    if (ids.length === 0) return false
    const ok = await this.change(() => addChatMembers(this.deps, this.chat(), ids))
    if (ok) this.set({ selected: [], panelOpen: false })
    return ok
  }

  /** Adds a bot by its typed handle (trimmed, one "@" removed, lower-cased); nothing for a blank one. */
  addBot(typed: string): Promise<boolean> {
    const handle = botHandle(typed)
    if (!handle) return Promise.resolve(false)
    return this.change(() => this.deps.api.addBot(this.chat().id, handle), 'botAdded')
  }
}
