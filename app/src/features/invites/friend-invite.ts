// The personal friend invite behind `useFriendInvite`: the cached invite is shown at once, then the
// server's is fetched and cached (per user); sharing fetches it first when none is loaded yet.
import type { FriendInvite } from '@/platform/api/contract/me'
import { writeEvictingCaches, type KeyValueStorage } from '@/shared/lib/local-store'
import { friendInviteKey } from '@/shared/lib/storage-keys'
import { Slice } from '@/shared/lib/slice'

function isFriendInvite(value: unknown): value is FriendInvite {
  return typeof value === 'object' && value !== null && typeof (value as { link?: unknown }).link === 'string'
}

export interface FriendInviteState {
  invite: FriendInvite | null
  /** Sharing needed the invite and fetching it failed. */
  failed: boolean
  /** The last fetch on load failed while no invite was in hand. */
  loadFailed: boolean
  /** The text of the open share sheet, or null. */
  sheet: string | null
}

export class FriendInviteModel {
  private readonly store = new Slice<FriendInviteState>({ invite: null, failed: false, loadFailed: false, sheet: null })

  constructor(
    private readonly userId: string,
    private readonly fetchInvite: () => Promise<FriendInvite>,
    private readonly storage: KeyValueStorage,
    /** The share text for a link (the `friendInviteText` text with `link` and `app` filled in). */
    private readonly shareText: (link: string) => string,
  ) {}

  readonly subscribe = this.store.subscribe
  readonly getSnapshot = this.store.getSnapshot

  private set(patch: Partial<FriendInviteState>): void {
    this.store.set(patch)
  }

  /** Shows the cached invite (only when none is loaded), then fetches and caches the server's; failures are ignored. */
  async load(): Promise<void> {
    if (!this.getSnapshot().invite) {
      try {
        const cached: unknown = JSON.parse(this.storage.getItem(friendInviteKey(this.userId)) ?? 'null')
        if (isFriendInvite(cached)) this.set({ invite: cached })
      } catch {
        // an unreadable cache is as good as none
      }
    }
    await this.fetch().catch(() => {
      if (!this.getSnapshot().invite) this.set({ loadFailed: true })
    })
  }

  private async fetch(): Promise<FriendInvite> {
    const invite = await this.fetchInvite()
    if (!isFriendInvite(invite)) throw new Error('not a friend invite')
    try {
      writeEvictingCaches(this.storage, friendInviteKey(this.userId), JSON.stringify(invite))
    } catch {
      // the cache is a convenience
    }
    this.set({ invite, loadFailed: false })
    return invite
  }

  /** Opens the share sheet; without an invite it fetches one first (a failure sets `failed`). */
  async share(): Promise<void> {
    this.set({ failed: false })
    let invite = this.getSnapshot().invite
    if (!invite) {
      try {
        invite = await this.fetch()
      } catch {
        this.set({ failed: true })
        return
      }
    }
    this.set({ sheet: this.shareText(invite.link) })
  }

  closeSheet(): void {
    this.set({ sheet: null })
  }
}
