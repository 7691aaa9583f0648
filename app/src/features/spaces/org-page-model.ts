// The space page's data and actions, outside React (read it with `useSyncExternalStore`). The page
// reads the space and its members, chats, join links, classes and catalogue side by side, on opening
// and after every change; only the space itself must load (until it does the page shows nothing but
// its header and the error). Each action shows its failure in the page's banner, and one action runs
// at a time, so a second press while the first is on its way does nothing.
import type { FileInput } from '@/platform/api/client'
import type { SchoolClass } from '@/platform/api/contract/schools'
import type { CatalogueItem, NewCatalogueItemBody } from '@/platform/api/contract/shops'
import type {
  NewSpaceChatBody,
  NewSpaceInviteBody,
  OrgRole,
  Space,
  SpaceChat,
  SpaceJoinLink,
  SpaceMember,
  SpaceVerifyBody,
} from '@/platform/api/contract/spaces'
import { errorKey, type StringKey, type Vars } from '@/shared/texts'
import { parsePrice } from './catalogue'
import { canCreateSpaceChat, newSpaceChatBody, type SpaceChatForm } from './org-model'

export interface OrgPageApi {
  space(orgId: string): Promise<Space>
  members(orgId: string): Promise<SpaceMember[]>
  chats(orgId: string): Promise<SpaceChat[]>
  links(orgId: string): Promise<SpaceJoinLink[]>
  classes(orgId: string): Promise<SchoolClass[]>
  catalogue(orgId: string): Promise<CatalogueItem[]>
  makeLink(orgId: string, body: NewSpaceInviteBody): Promise<{ link: string }>
  revokeLink(orgId: string, linkId: string): Promise<unknown>
  createClass(orgId: string, name: string): Promise<string>
  createChat(orgId: string, body: NewSpaceChatBody): Promise<{ memberCount: number }>
  addItem(orgId: string, body: NewCatalogueItemBody): Promise<unknown>
  setAvailable(orgId: string, itemId: string, available: boolean): Promise<unknown>
  setListed(orgId: string, listed: boolean): Promise<unknown>
  setLicensed(orgId: string, memberId: string, licensed: boolean): Promise<unknown>
  uploadDocument(file: FileInput, kind: 'image' | 'file'): Promise<string>
  requestVerify(orgId: string, body: SpaceVerifyBody): Promise<unknown>
}

export interface OrgMessage {
  kind: 'info' | 'error'
  key: StringKey
  vars?: Vars
}

export interface OrgPageState {
  space: Space | null
  members: SpaceMember[]
  chats: SpaceChat[]
  links: SpaceJoinLink[]
  classes: SchoolClass[]
  catalogue: CatalogueItem[]
  /** The banner under the space's card. */
  message: OrgMessage | null
  /** The link just made, shown until another is made. */
  madeLink: { role: OrgRole; link: string } | null
  /** An action is on its way. */
  busy: boolean
}

type Lists = Pick<OrgPageState, 'members' | 'chats' | 'links' | 'classes' | 'catalogue'>

export class OrgPage {
  private state: OrgPageState = {
    space: null,
    members: [],
    chats: [],
    links: [],
    classes: [],
    catalogue: [],
    message: null,
    madeLink: null,
    busy: false,
  }
  /** Counts the reads of each list; an answer is taken only when no newer read of it started. */
  private readonly reads = new Map<keyof Lists | 'space', number>()
  /** The banner shows the space's own read failure (cleared once the space reads). */
  private spaceFailed = false
  private readonly listeners = new Set<() => void>()

  constructor(
    private readonly api: OrgPageApi,
    private readonly orgId: string,
    /** Puts a made link on the clipboard; its failures are the caller's to ignore. */
    private readonly copy: (text: string) => void = () => {},
  ) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  readonly getSnapshot = (): OrgPageState => this.state

  /** Reads everything again; of the lists' failures none is shown, of the space's its text. */
  load(): Promise<void> {
    const id = this.orgId
    return Promise.all([
      this.read('space', () => this.api.space(id)).then(
        (space) => {
          if (space === undefined) return
          const clear = this.spaceFailed
          this.spaceFailed = false
          this.set({ space, ...(clear ? { message: null } : {}) })
        },
        (err: unknown) => {
          this.spaceFailed = true
          this.set({ message: { kind: 'error', key: errorKey(err) } })
        },
      ),
      this.reread('members'),
      this.reread('chats'),
      this.reread('links'),
      this.reread('classes'),
      this.reread('catalogue'),
    ]).then(() => {})
  }

  /** Makes a join link for a role: shows it, copies it, and reads the links again. */
  makeLink(role: OrgRole): Promise<void> {
    return this.act(async () => {
      const { link } = await this.api.makeLink(this.orgId, { role })
      this.set({ madeLink: { role, link }, message: null })
      try {
        this.copy(link)
      } catch {
        // Copying is a convenience; the link stays on the page to select.
      }
      await this.reread('links')
    })
  }

  revokeLink(linkId: string): Promise<void> {
    return this.act(async () => {
      await this.api.revokeLink(this.orgId, linkId)
      await this.reread('links')
    })
  }

  /** Makes a class: its id (the page opens it), or null when it failed or the name is blank. */
  async createClass(name: string): Promise<string | null> {
    if (name.trim() === '') return null
    return (await this.act(() => this.api.createClass(this.orgId, name))) ?? null
  }

  /** Makes a chat of the space; true when made (the form then clears its title). */
  async createChat(form: SpaceChatForm): Promise<boolean> {
    if (!canCreateSpaceChat(form)) return false
    const made = await this.act(async () => {
      const { memberCount } = await this.api.createChat(this.orgId, newSpaceChatBody(form))
      this.set({ message: { kind: 'info', key: 'orgChatMade', vars: { n: memberCount } } })
      await this.reread('chats')
      return true
    })
    return made === true
  }

  /** Adds a catalogue item; true when added. A price that does not read is not sent. */
  async addItem(name: string, price: string): Promise<boolean> {
    const parsed = parsePrice(price)
    if (name.trim() === '' || !parsed.ok) return false
    const added = await this.act(async () => {
      await this.api.addItem(this.orgId, { name, priceIqd: parsed.priceIqd })
      await this.reread('catalogue')
      return true
    })
    return added === true
  }

  setAvailable(item: CatalogueItem, available: boolean): Promise<void> {
    return this.act(async () => {
      await this.api.setAvailable(this.orgId, item.id, available)
      await this.load()
    })
  }

  setListed(listed: boolean): Promise<void> {
    return this.act(async () => {
      await this.api.setListed(this.orgId, listed)
      await this.load()
    })
  }

  /** Switches a member's licence to the opposite of what the page shows. */
  toggleLicence(member: SpaceMember): Promise<void> {
    return this.act(async () => {
      await this.api.setLicensed(this.orgId, member.id, !member.licensed)
      await this.load()
    })
  }

  /** Sends the owner's licence photo for review. */
  requestVerify(photo: FileInput): Promise<void> {
    return this.act(async () => {
      const fileId = await this.api.uploadDocument(photo, 'image')
      await this.api.requestVerify(this.orgId, { docs: [fileId] })
      this.set({ message: { kind: 'info', key: 'verifySent' } })
      await this.load()
    })
  }

  /** A failure that happened on the page's side of an action (a picker that failed). */
  fail(err: unknown): void {
    this.set({ message: { kind: 'error', key: errorKey(err) } })
  }

  private async act<T>(run: () => Promise<T>): Promise<T | undefined> {
    if (this.state.busy) return undefined
    this.set({ busy: true })
    try {
      return await run()
    } catch (err) {
      this.set({ message: { kind: 'error', key: errorKey(err) } })
      return undefined
    } finally {
      this.set({ busy: false })
    }
  }

  /** Runs a read; its answer or failure, or undefined when a newer read of the same thing started meanwhile. */
  private async read<T>(what: keyof Lists | 'space', run: () => Promise<T>): Promise<T | undefined> {
    const n = (this.reads.get(what) ?? 0) + 1
    this.reads.set(what, n)
    const current = () => this.reads.get(what) === n
    try {
      const answer = await run()
      return current() ? answer : undefined
    } catch (err) {
      if (current()) throw err
      return undefined
    }
  }

  /** Reads one list again; a failure keeps what is shown. */
  private reread<K extends keyof Lists>(what: K): Promise<void> {
    const id = this.orgId
    const run = () => this.api[what](id) as Promise<Lists[K]>
    return this.read(what, run).then(
      (list) => {
        if (list !== undefined) this.set({ [what]: list } as Partial<OrgPageState>)
      },
      () => {},
    )
  }

  private set(change: Partial<OrgPageState>): void {
    this.state = { ...this.state, ...change }
    for (const l of this.listeners) l()
  }
}
