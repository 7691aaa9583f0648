// Timings and sizes of the app state.

/** Waits before the first, second, and third and every later retry of a failed MLS start. */
export const MLS_RETRY_DELAYS_MS = [5_000, 15_000, 60_000] as const

/** The message cache is written this long after the last change of the messages. */
export const MESSAGE_CACHE_DELAY_MS = 800

/** A debounced chat-list refresh waits this long plus a random share of the spread. */
export const REFRESH_DELAY_MS = 2_500
export const REFRESH_SPREAD_MS = 2_500

/** The outbox ticker's period. */
export const OUTBOX_TICK_MS = 2_000

/** History entries read for an MLS chat's preview. */
export const PREVIEW_ENTRIES = 20

/** Entry kinds that a preview may show (a sticker shows its emoji from the catalogue). */
export const PREVIEW_KINDS: readonly string[] = ['text', 'media', 'sticker', 'undecryptable']

/** The chat list pane's width in the wide layout. */
export const LIST_PANE_WIDTH = 380

/** The conversation screen is preloaded this long after a session starts. */
export const CHAT_PRELOAD_DELAY_MS = 1_500
