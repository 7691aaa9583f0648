// Friend codes carried through sign-in: a code waiting in page storage, or one found in the install
// referrer (never on the desktop), handed to the sign-in and removed once it was used.

import { friendCodeFromReferrer, normalizeFriendCode } from '@/shared/lib/friend-codes'

import { PENDING_FRIEND_CODE_KEY, REFERRER_READ_KEY } from '@/shared/lib/storage-keys'

/** The install referrer: this build has none. */
export async function readInstallReferrer(): Promise<string | null> {
  return null
}

export interface FriendCodeStorage {
  get(key: string): Promise<string | null>
  setMany(entries: readonly (readonly [string, string])[]): Promise<void>
  remove(key: string): Promise<void>
}

/** The friend code a sign-in carries, or null. Storage failures count as no code. */
export async function pendingFriendCode(
  storage: FriendCodeStorage,
  referrer: () => Promise<string | null> = readInstallReferrer,
): Promise<string | null> {
  const read = (key: string) => storage.get(key).catch(() => null)
  const pending = await read(PENDING_FRIEND_CODE_KEY)
  if (pending) return normalizeFriendCode(pending)
  if (await read(REFERRER_READ_KEY)) return null
  const found = await referrer().catch(() => null)
  const code = found ? friendCodeFromReferrer(found) : null
  const entries: [string, string][] = [[REFERRER_READ_KEY, '1']]
  if (code) entries.push([PENDING_FRIEND_CODE_KEY, code])
  await storage.setMany(entries).catch(() => undefined)
  return code
}

/** Forgets the waiting friend code once a sign-in used it. */
export async function settleFriendCode(storage: FriendCodeStorage): Promise<void> {
  await storage.remove(PENDING_FRIEND_CODE_KEY).catch(() => undefined)
}
