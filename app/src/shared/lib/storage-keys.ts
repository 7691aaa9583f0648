// The names under which the page keeps anything in its local storage or in the keychain: names only,
// imported by every module that reads or writes one. What each holds, how a stored value is checked,
// what a reader takes in its place and whether sign-out removes it: the persisted-keys table
// (../state/persisted-keys.ts), which lists every name below.

/** The session's bearer token (keychain; page storage outside the desktop shell). */
export const TOKEN_KEY = 'zelk.token'
/** The session's user id. */
export const USER_KEY = 'zelk.user'
/** The language code. */
export const LANG_KEY = 'zelk.lang'
/** The low-data setting, "1" or "0". */
export const LOW_DATA_KEY = 'zelk.lowData'

/** Keys of data that the server can give again; evicted first when the storage is full. */
export const CACHE_KEY_PREFIX = 'zelk.cache.'

/** The user's last chat list. */
export const chatListKey = (userId: string): string => `${CACHE_KEY_PREFIX}chats.${userId}`
/** The own profile as last read, so that a start without the server still shows the user's name. */
export const profileKey = (userId: string): string => `${CACHE_KEY_PREFIX}me.${userId}`
/** The start of the user's message-cache keys (the chat id follows). */
export const messageCachePrefix = (userId: string): string => `${CACHE_KEY_PREFIX}msgs.${userId}.`
/** The cached messages of one chat. */
export const messageCacheKey = (userId: string, chatId: string): string => messageCachePrefix(userId) + chatId
/** The start of the user's recent-stickers key. */
export const RECENT_STICKERS_KEY = `${CACHE_KEY_PREFIX}stickers.recent.`
export const recentStickersKey = (userId: string): string => RECENT_STICKERS_KEY + userId
/** The start of the user's friend-invite cache key. */
export const FRIEND_INVITE_CACHE = `${CACHE_KEY_PREFIX}friendInvite.`
export const friendInviteKey = (userId: string): string => FRIEND_INVITE_CACHE + userId

/** The picture of the signed-out start screen (no user data), shown at the next start before the page's code runs. */
export const START_SCREEN_KEY = `${CACHE_KEY_PREFIX}startScreen`
/** The picture of the user's chat list, shown at the next start before the page's code runs. */
export const startScreenKey = (userId: string): string => `${START_SCREEN_KEY}.${userId}`

/** The user's queued messages. */
export const outboxKey = (userId: string): string => `zelk.outbox.${userId}`
/** The user's resumable uploads. */
export const uploadJournalKey = (userId: string): string => `zelk.uploads.${userId}`
/** The user's sealed-media records. */
export const sealJournalKey = (userId: string): string => `zelk.sealed.${userId}`

/** The last sticker catalogue received. */
export const STICKER_CATALOG_KEY = 'zelk.stickers.catalog'
/** A friend code waiting for sign-in. */
export const PENDING_FRIEND_CODE_KEY = 'zelk.friendInvite.pending'
/** "1" once the install referrer has been looked at. */
export const REFERRER_READ_KEY = 'zelk.friendInvite.referrerRead'

/** The id of the current MLS device (keychain). */
export const MLS_DEVICE_KEY = 'zelk.mls.device'
/** The start of the keychain entry that holds a user's data key (32 hex digits follow). */
export const DATA_KEY_PREFIX = 'zelk.data.'

/** End-to-end records of the phone and browser builds (none are written on the desktop). */
export const E2E_KEY_PREFIX = 'zelk.e2e.'
/** The JSON array of further keys of those records. */
export const E2E_INDEX_KEY = 'zelk.e2eindex'
