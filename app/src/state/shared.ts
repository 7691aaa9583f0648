// One import for the page's shared constants and helpers, so that screens take them from one place.
// Modules join this list as they are built (search folding, outbox helpers, invites and link risk,
// calls, bots, stories, stickers, channels, schools, moderation, business).
export * from '../texts'
export * from '../notifications'
export { SEALED_MEDIA, sealedRecordCount, sealedSize, plaintextSize } from '../media/sealed'
export { forwardName } from '../media/access'
export { MediaExpiredError } from '../media/errors'
export * from './constants'
export * from './routes'
