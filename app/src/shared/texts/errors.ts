// Server and engine error codes → text keys.

import type { StringKey } from './keys'

export const ERROR_KEYS: Readonly<Record<string, StringKey>> = {
  cannot_message: 'cannotMessage',
  muted: 'muted',
  chat_closed: 'chatClosed',
  rate_limited: 'rateLimited',
  too_many_requests: 'rateLimited',
  only_admins_post: 'onlyAdminsPost',
  name_reserved: 'nameReserved',
  handle_required: 'verifyNeedsHandle',
  already_requested: 'verifyInReview',
  no_keys: 'noKeys',
  secret_text_only: 'secretNoFiles',
  mls_text_only: 'secretNoFiles',
  owns_org: 'ownsOrg',
  item_unavailable: 'itemUnavailable',
  item_needs_price: 'itemNeedsPrice',
  bad_map_url: 'badMapUrl',
  bad_hours: 'badHours',
  away_text_required: 'awayTextRequired',
  title_taken: 'nameTaken',
  label_taken: 'nameTaken',
  too_many_quick_replies: 'tooManyQuickReplies',
  too_many_labels: 'tooManyLabels',
  own_business: 'ownBusiness',
  bad_order_status: 'orderChanged',
  not_a_shop_chat: 'bizToolsE2eNote',
  staff_only: 'shopChatNote',
  not_licensed: 'notLicensedYet',
  exam_read_only: 'examReadOnlyErr',
  exam_no_files: 'examNoFilesErr',
  file_too_large: 'fileTooLarge',
  unsupported_type: 'unsupportedType',
  content_mismatch: 'unsupportedType',
  expired: 'mediaExpired',
  file_expired: 'mediaExpired',
  bad_phone: 'badPhone',
  call_unsupported: 'callUnsupported',
  commit_required: 'mlsManageOnPhone',
  busy: 'mlsBusy',
  unverified_epoch: 'mlsUnverifiedHold',
  database_damaged: 'mlsStoreDamaged',
  database_key: 'mlsStoreLocked',
  bad_bot_handle: 'badBotHandle',
  handle_taken: 'handleTaken',
  too_many_bots: 'tooManyBots',
  bot_not_found: 'botNotFound',
  e2e_chat: 'botsNoE2E',
  bot_not_e2e: 'botsNoE2E',
  limited_strangers: 'limitedStrangers',
  limited_links: 'limitedLinks',
  limited_forwards: 'limitedForwards',
  forward_limit: 'forwardLimit',
  not_forwardable: 'notForwardable',
  appeal_exists: 'appealExists',
  // The shell's keychain refused or could not reach the system keyring.
  keychain: 'keyringLocked',
}

/** The code of an error value: a string itself, or the string `code` of an object (an ApiError included). */
export function errorCode(error: unknown): string {
  if (typeof error === 'string') return error
  if (typeof error === 'object' && error !== null) {
    const code = (error as { code?: unknown }).code
    if (typeof code === 'string') return code
  }
  return ''
}

/** The text key to show for an error; somethingWrong for anything the table does not know. */
export function errorKey(error: unknown): StringKey {
  const code = errorCode(error)
  return Object.prototype.hasOwnProperty.call(ERROR_KEYS, code) ? ERROR_KEYS[code]! : 'somethingWrong'
}
