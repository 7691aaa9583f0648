// What of a running server a saved state holds, and putting it back into a fresh server before it
// listens: the store (users, sessions and their tokens, chats and messages, uploads, blocks, the MLS
// delivery service, the sealed-sending keys and spent tokens, the social part, calls), what the
// routes keep per store or per user beside it (spaces and schools, shops, moderation, the link relay,
// account settings, bots), the clock's offset, the secret that signs part URLs, and the stored files'
// bytes. What a run holds only while it runs is not saved: sockets, the request log, fault rules, and
// the bytes of parts of an unfinished upload (their upload comes back without them, so the client
// sends them again).
import { CallsState } from './calls-state.ts'
import { ServerClock } from './clock.ts'
import type { Deps } from './http.ts'
import { MlsState } from './mls-state.ts'
import { restoreAccounts, saveAccounts, type SavedAccounts } from './routes/account.ts'
import { restoreBotAccounts, saveBotAccounts } from './routes/bots.ts'
import { linkState, LinkState } from './routes/link.ts'
import { moderationOf, ModerationState } from './routes/moderation/state.ts'
import { ShopState, shopsOf } from './routes/business/shops.ts'
import { SealedState } from './sealed-state.ts'
import { SocialState } from './social.ts'
import { spacesOf, SpacesState } from './spaces-state.ts'
import { hydrate, StateCodecError } from './state-codec.ts'
import type { FileRecord, FileToSave, SavedFile } from './state-file.ts'
import { Store, type StoredFile } from './store.ts'

/** The classes whose instances a saved state holds. */
export const SAVED_CLASSES = [
  Store,
  MlsState,
  SealedState,
  SocialState,
  CallsState,
  ServerClock,
  SpacesState,
  LinkState,
  ModerationState,
  ShopState,
]

/** What of a server the saved state is made from. */
export interface ServerParts {
  store: Store
  deps: Pick<Deps, 'clock' | 'secret'>
}

/** A saved state's root beside the store: `extra` is its owner's (main: the demo account and phone). */
export interface SavedServer {
  store: Store
  clock: ServerClock
  secret: Buffer
  spaces: SpacesState
  shops: ShopState
  moderation: ModerationState
  links: LinkState
  accounts: SavedAccounts
  bots: ReturnType<typeof saveBotAccounts>
  extra: unknown
}

const fileRecord = (f: StoredFile): FileRecord => ({
  id: f.id,
  ownerId: f.ownerId,
  kind: f.kind,
  name: f.name,
  mime: f.mime,
  size: f.size,
  extra: f.extra,
  expired: f.expired,
})

/** The server's state to save: the root for the codec and the stored files (whose bytes go beside it). */
export function saveServer({ store, deps }: ServerParts, extra: unknown = null): { root: unknown; files: FileToSave[] } {
  // The store is saved without its files, whose bytes are written once each, beside the JSON.
  const files = store.files
  const storeFields = Object.fromEntries(Object.entries(store).filter(([key]) => key !== 'files'))
  Object.setPrototypeOf(storeFields, Store.prototype)
  const root: Omit<SavedServer, 'store'> & { store: unknown } = {
    store: storeFields,
    clock: deps.clock,
    secret: deps.secret,
    spaces: spacesOf(store),
    shops: shopsOf(store),
    moderation: moderationOf(store),
    links: linkState(store),
    accounts: saveAccounts(store),
    bots: saveBotAccounts(store),
    extra,
  }
  return { root, files: [...files.values()].map((f) => ({ record: fileRecord(f), bytes: () => f.data })) }
}

/**
 * Puts a saved state into a server that has not started listening; answers the saved `extra`. Throws
 * a StateCodecError when the state does not fit (the server is then thrown away, not half filled).
 */
export function restoreServer({ store, deps }: ServerParts, saved: { root: unknown; files: SavedFile[] }): unknown {
  const root = saved.root as Partial<SavedServer> | null
  if (typeof root !== 'object' || root === null || !Buffer.isBuffer(root.secret) || !root.accounts || !Array.isArray(root.bots)) {
    throw new StateCodecError('unreadable saved state: its root is not a saved server')
  }
  hydrate(store, root.store, 'store')
  hydrate(deps.clock, root.clock, 'clock')
  deps.secret = root.secret
  hydrate(spacesOf(store), root.spaces, 'spaces')
  hydrate(shopsOf(store), root.shops, 'shops')
  hydrate(moderationOf(store), root.moderation, 'moderation')
  hydrate(linkState(store), root.links, 'links')
  restoreAccounts(root.accounts)
  restoreBotAccounts(root.bots)
  for (const { record, load } of saved.files) store.restoreFile({ ...record, kind: record.kind as StoredFile['kind'] }, load)
  // An unfinished upload's parts were in a spool of the run that received them: the client is told
  // they are missing when it completes, and sends them again.
  for (const upload of store.uploads.values()) if (!upload.file) upload.parts.clear()
  return root.extra
}
