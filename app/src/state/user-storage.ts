// The page's one sealed storage per user: the app state's session, the linking flows (the history a
// new device receives, the history an approving device hands over) and the journals all reach the
// same object, so a data key is made once and every write of a user goes through one memory.
import { secureDel, secureGet, secureSet } from '@/platform/desktop/secure-storage'
import { indexedDbStore, type DurableStore } from '@/shared/lib/durable-store'
import type { KeyValueStorage } from '@/shared/lib/local-store'
import { SealedStorage, type KeyHolder } from '@/shared/lib/sealed-storage'

const open = new Map<string, SealedStorage>()

const keychain: KeyHolder = { get: secureGet, set: secureSet, del: secureDel }

let durable: DurableStore | null | undefined

/** The page's IndexedDB, where the outbox is kept so that a queued message outlives a kill. */
function durableStore(): DurableStore | null {
  if (durable === undefined) durable = indexedDbStore()
  return durable
}

function pageStorage(): KeyValueStorage {
  const local = (globalThis as { localStorage?: KeyValueStorage }).localStorage
  if (!local) throw new Error('no local storage')
  return local
}

/**
 * The sealed storage of `userId` over the page's local storage and the secure store. A discarded one
 * (sign-out) is forgotten: the user's next session starts with a new data key.
 */
export function userStorage(userId: string): SealedStorage {
  const known = open.get(userId)
  if (known) return known
  const made: SealedStorage = new SealedStorage(pageStorage(), keychain, userId, {
    durable: durableStore(),
    onDropped: (key) => console.warn('dropped an unreadable stored entry:', key),
    onDiscard: () => {
      if (open.get(userId) === made) open.delete(userId)
    },
  })
  open.set(userId, made)
  return made
}
