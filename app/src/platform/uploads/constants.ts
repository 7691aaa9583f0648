/** Size from which a "file" goes through the resumable upload. */
export const DIRECT_UPLOAD_MIN_BYTES = 5242880
/** An unfinished upload is resumed only while more than this remains before its expiry. */
export const EXPIRY_MARGIN_MS = 600000
/** Tries of one part before the upload fails. */
export const ATTEMPTS_PER_PART = 4
/** An attempt with no progress event for this long (after its first one) is aborted. */
export const STALL_MS = 45000
/** Part URLs asked for in one request. */
export const URL_BATCH = 10
/**
 * A part URL counts as usable until its expiry minus this, or minus half its lifetime when that is
 * shorter, so that a server granting short lifetimes still leaves time to use them.
 */
export const URL_MARGIN_MS = 120000
/** Completion requests per upload run when the server reports missing parts. */
export const COMPLETIONS = 3
/** Least time between two progress reports, except forced ones. */
export const PROGRESS_INTERVAL_MS = 200
/** Longest wait for one control request (open, part URLs, complete, abort). */
export const REQUEST_TIMEOUT_MS = 30000
