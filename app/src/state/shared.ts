// One import for the page's shared constants and helpers, so that screens take them from one place.
// Modules join this list as they are built (calls, bots, channels, schools, moderation, business).
export * from '../texts'
export * from '../notifications'
export { SEALED_MEDIA, sealedRecordCount, sealedSize, plaintextSize } from '../media/sealed'
export { forwardName } from '../media/access'
export { MediaExpiredError } from '../media/errors'
export { foldForSearch, matchesSearch } from '../lib/search'
export { FILE_LOST, backoffMs, newClientId, type OutboxItem, type SendResult } from '../outbox/items'
export { MAX_TRIES } from '../outbox/outbox'
export { INVITE_TOKEN_RE, parseAnyInvite, parsePendingInvite, pendingInvitePath, type ParsedInvite } from '../invites/invite-links'
export { assessLink, findLinks, messageLinkRisk, safeHost, type LinkRisk } from '../chat/links'
export {
  RECENT_STICKERS_MAX,
  STICKER_ID_MAX,
  isStickerId,
  recentStickersKey,
  stickerRefOf,
  type StickerRef,
} from '../chat/stickers'
export * from './constants'
export * from './routes'
