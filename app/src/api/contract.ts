// The server's wire contract: the shapes that cross HTTPS and the WebSocket, shared by the page
// (app/src/api) and the local test server (testserver/, which imports this file by relative path).
// Types and constants only: nothing here may import from the rest of the page.

/** Error codes that the server puts in `{"error": code}`; any other string is possible too. */
export type ErrorCode =
  | 'error'
  | 'bad_request'
  | 'unauthorized'
  | 'forbidden'
  | 'not_found'
  | 'method_not_allowed'
  | 'too_large'
  | 'bad_phone'
  | 'bad_code'
  | 'rate_limited'
  | 'banned'
  | 'stale_epoch'
  | 'missing_parts'
  | 'expired'
  | 'injected'
  | 'members_changed'
  | 'no_mls_device'
  | 'not_founder'
  | 'stale_key'
  | 'sealed_off'
  | 'sealed_not_allowed'
  | 'cannot_message'
  | 'token_spent'
  | 'bad_send_token'
  | 'bad_delivery_token'
  | 'link_refused'
  | 'link_used'
  | 'too_many_devices'
  | 'phone_mismatch'
  | 'not_registered'
  | 'not_allowed'
  | 'file_too_large'
  | 'staff_only'
  | (string & {})

export interface ErrorBody {
  error: ErrorCode
  [member: string]: unknown
}

/** Origins allowed to call the server from a browser: the desktop page's own scheme, and the dev server. */
export const APP_ORIGINS = ['webshell://localhost', 'http://localhost:8081'] as const

/** The realtime endpoint, on the API origin with "http" replaced by "ws". */
export const REALTIME_PATH = '/ws'

/** Close codes and reasons of the realtime socket. Only these two reasons end the session. */
export const CLOSE_SESSION = 4001
export const SESSION_ENDED_REASONS = ['session ended', 'bad token'] as const

// ---- account ----------------------------------------------------------------------------------

export interface OtpRequestAnswer {
  /** The number as the server normalised it. */
  phone: string
  requestId: string
  /** Only servers in development mode answer the code itself. */
  devCode?: string
}
export interface OtpVerifyAnswer {
  token: string
  userId: string
}

/** The choices of who may add the user to groups. */
export const WHO_CAN_ADD: readonly WhoCanAdd[] = ['everyone', 'contacts', 'nobody']

/** The platform role of an account; anything but "user" may open the admin console. */
export type PlatformRole = 'user' | 'moderator' | 'admin' | (string & {})

/** "GET /me": the signed-in user's profile. */
export interface Profile {
  id: string
  phone: string
  /** The name others see; "" when none was chosen. */
  displayName: string
  lang?: string
  /** Whether notifications show the message text. */
  pushPreview: boolean
  whoCanAdd: WhoCanAdd
  platformRole: PlatformRole
  [member: string]: unknown
}

/** "PATCH /me": any of these members; the answer is the updated profile. */
export interface ProfileUpdate {
  displayName?: string
  lang?: string
  pushPreview?: boolean
  whoCanAdd?: WhoCanAdd
}

/** An element of "GET /me/sessions": one signed-in device of the account. */
export interface SessionInfo {
  id: string
  /** The device name it signed in with ("" when none). */
  name: string
  platform: string
  /** Added by linking from another device. */
  linked: boolean
  /** The session of the request itself. */
  current: boolean
  /** Date-time text of its last request. */
  lastSeenAt: string
}

/** An element of "GET /me/limits": a restriction on the account. */
export interface AccountLimit {
  id: string
  kind: string
  /** Date-time text, or null for a limit without end. */
  endsAt: string | null
  reason: string
  appeal?: LimitAppeal | null
}

// ---- device-link relay --------------------------------------------------------------------------
// Link ids are percent-encoded path segments. The new device polls with "authorization: Link <pollToken>"
// and, once approved, uses the session token it received; the approving device uses its own session.

/** Seconds a long poll may wait at most; the page asks for this. */
export const LINK_WAIT_SECONDS = 25

export interface LinkStartAnswer {
  linkId: string
  pollToken: string
  /** ms since the epoch. */
  expiresAt: number
}

/** "GET /devices/links/{id}?wait=N". */
export type LinkPollAnswer =
  | { status: 'pending' }
  | {
      status: 'approved'
      userId: string
      /** The sealed approval, base64url. */
      approval: string
      /** The new device's session token. */
      token: string
    }

/** "GET /devices/links/{id}/details". */
export interface LinkDetails {
  publicKey: string
  name: string
  platform: string
}

/** "GET /devices/links/{id}/join?wait=N": "" when the wait ended without a join request. */
export interface LinkJoinAnswer {
  joinRequest: string
}
/** "GET /devices/links/{id}/history?wait=N": null when the wait ended without a manifest. */
export interface LinkHistoryAnswer {
  manifest: { v: number; chunks: number; bytes: number; prefix: string } | null
}

// ---- chats and messages -----------------------------------------------------------------------

export type ChatKind = 'direct' | 'group' | 'channel'
export type ChatRole = 'owner' | 'admin' | 'member'

export type MessageKind =
  | 'text'
  | 'sticker'
  | 'call'
  | 'group_call'
  | 'product'
  | 'invoice'
  | 'order'
  | 'shop_away'
  | 'homework'
  | 'results'
  | 'mls'
  | 'mls_commit'
  | 'mls_migrated'
  /** A message of a legacy secret chat: its body is ciphertext of a codec that only phones have. */
  | 'e2e'

export const MLS_KINDS: readonly MessageKind[] = ['mls', 'mls_commit', 'mls_migrated']

export interface StickerRef {
  pack: string
  sticker: string
}

export type AttachmentKind = 'image' | 'video' | 'voice' | 'file'

export interface MessageAttachment {
  fileId: string
  kind: AttachmentKind
  name: string
  mime: string
  size: number
  expired: boolean
  durationMs?: number | null
  width?: number | null
  height?: number | null
  preview?: string | null
}

export interface Message {
  id: string
  chatId: string
  seq: number
  /** null when the sender is sealed. */
  senderId: string | null
  senderName: string
  clientId: string
  kind: MessageKind
  body: string
  attachment?: MessageAttachment
  meta: Record<string, unknown> | null
  forwards: number
  deletedAt: string | null
  editedAt: string | null
  createdAt: string
}

/** A person's badge: their title (optional) at an organisation. */
export interface PeerBadge {
  title?: string | null
  org: { name: string }
}

export interface ChatPeer {
  id: string
  verified: boolean
  badge: PeerBadge | null
  bot: boolean
  phone: string | null
}

export interface ChatSummary {
  id: string
  kind: ChatKind
  title: string
  mls: boolean
  secret: boolean
  role: ChatRole
  unread: number
  lastMessage?: Message
  notifyMutedUntil: string | null
  peer?: ChatPeer
  peerDeliveredSeq?: number
  peerReadSeq?: number
  verifyStatus?: string | null
  memberCount?: number
  closed?: boolean
  request?: boolean
  firstContact?: boolean
  /** Set for a shop chat. */
  shop?: ChatShop | null
  orgId?: string | null
  handle?: string | null
}

/** The message a forward was taken from; the sender must be a member of its chat. */
export interface ForwardOrigin {
  chatId: string
  messageId: string
}
/** An origin, or the opaque text that the outbox carries for a forwarded file. */
export type ForwardOf = ForwardOrigin | string

export const MUTE_HOURS_MAX = 24 * 365
export interface MuteAnswer {
  notifyMutedUntil: string | null
}

/** An element of "GET /blocks". */
export interface BlockedUser {
  id: string
  displayName: string
  phone: string
}

// ---- contacts, new chats, members and invites -------------------------------------------------

/** Who may put a user into a group: anyone, the people in the user's contacts, or nobody. */
export type WhoCanAdd = 'everyone' | 'contacts' | 'nobody'

/** A person as contact lists, mute lists and viewer lists show them. */
export interface UserCard {
  id: string
  displayName: string
  phone: string
  verified: boolean
}

/**
 * The answer of creating a chat ("POST /chats/direct", "/chats/group", "/chats/channel"): the new
 * chat's id, with the chat's summary members beside it.
 */
export interface ChatCreated extends ChatSummary {
  chatId: string
}
/** "POST /chats/group": `skipped` lists the invited users the server did not add (privacy settings). */
export interface GroupCreated extends ChatCreated {
  skipped: string[]
}

/** One member of "GET /chats/{id}/members"; a bot carries `bot` (its `id` is the bot's id). */
export interface ChatMember extends UserCard {
  role: ChatRole
  bot?: { handle: string }
}

/** Users already in the chat are left out of both lists. */
export interface AddMembersAnswer {
  added: string[]
  /** Users whose privacy did not let the caller add them. */
  skipped: string[]
}
/** "PATCH /chats/{id}/members/{userId}": a role, or a mute in minutes (0 lifts it). */
export type UpdateMemberBody = { role: ChatRole } | { mutedMinutes: number }

/** "POST /chats/{id}/invites": a link that the server shows only this once. */
export interface InviteLinkAnswer {
  link: string
}

/** "GET /invites/{token}". */
export interface ChatInvitePreview {
  title: string
  kind: ChatKind
  memberCount: number
  alreadyMember: boolean
}
/** "POST /invites/{token}/join", also for members. */
export interface ChatJoinAnswer {
  chatId: string
}

export type OrgRole = 'owner' | 'admin' | 'teacher' | 'staff' | 'parent' | 'student' | 'member' | (string & {})

/** "GET /org-invites/{token}". */
export interface OrgInvitePreview {
  org: string
  verified: boolean
  role: OrgRole
  className: string | null
  studentName: string | null
}
/** "POST /org-invites/{token}/join": the chats the user was added to (may be empty). */
export interface OrgJoinAnswer {
  orgId: string
  chatIds: string[]
}

/** "GET /me/invite": the personal friend-invite link and how many people signed up with it. */
export interface FriendInvite {
  link: string
  code: string
  joined: number
}

// ---- stories ----------------------------------------------------------------------------------

export type StoryKind = 'text' | 'image' | 'video'

export interface StoryMedia {
  /** Bytes. */
  size: number
  durationMs: number | null
  /** A small base64 PNG. */
  preview: string | null
}

export interface Story {
  id: string
  kind: StoryKind
  /** The text of a text story, or the caption. */
  text: string
  /** Index into the story backgrounds (text stories). */
  background: number | null
  media: StoryMedia | null
  /** ISO date-times; the server sets `expiresAt` 24 hours after posting. */
  createdAt: string
  expiresAt: string
  seen: boolean
  /** Own stories only. */
  viewCount?: number
}

export interface StoryPerson {
  user: { id: string; displayName: string; verified: boolean }
  stories: Story[]
  allSeen: boolean
  muted: boolean
}

/** "GET /stories". */
export interface StoryFeed {
  mine: Story[]
  people: StoryPerson[]
}

export const STORY_AUDIENCES = ['contacts', 'except', 'only'] as const
export type StoryAudience = (typeof STORY_AUDIENCES)[number]

/** "GET/PUT /me/stories/privacy": sent back whole. */
export interface StoryPrivacy {
  audience: StoryAudience
  except: string[]
  only: string[]
}

/** An element of "GET /stories/{id}/viewers". */
export interface StoryViewer {
  user: UserCard
  viewedAt: string
}

// ---- files and resumable uploads --------------------------------------------------------------

/** The answer of "POST /files" and of a completed resumable upload. */
export interface UploadedFile {
  fileId: string
  kind: AttachmentKind
  name: string
  mime: string
  size: number
  [member: string]: unknown
}

export interface UploadOpenAnswer {
  uploadId: string
  partSize: number
  partCount: number
  /** Date-time text: when the server drops the unfinished upload. */
  expiresAt: string
}
export interface PartUrlsAnswer {
  expiresInSec: number
  parts: { partNumber: number; url: string }[]
}
/** At most this many part numbers in one request for part URLs. */
export const PART_URL_BATCH = 10

// ---- stickers ---------------------------------------------------------------------------------

export interface StickerCatalog {
  packs: StickerPack[]
}
export interface StickerPack {
  id: string
  title: { ar: string; ckb: string; en: string }
  author: string
  cover: string
  stickers: Sticker[]
}
export interface Sticker {
  id: string
  /** A path on the server's origin. */
  url: string
  alt: string
  emoji: string
}

// ---- realtime ---------------------------------------------------------------------------------

export type ServerEvent =
  | { type: 'hello'; [member: string]: unknown }
  | { type: 'message'; message: Message }
  | { type: 'message_update'; message: Message }
  | { type: 'receipt'; chatId: string; userId: string; deliveredSeq: number; readSeq: number }
  | { type: 'chat'; chatId: string }
  | { type: 'devices' }
  | { type: 'error'; error: ErrorCode }
  | { type: 'call'; [member: string]: unknown }
  | {
      type: 'call_key'
      chatId: string
      callId: string
      /** The sender's call identity. */
      from: string
      /** This recipient's call identity: the server sends one copy per recipient. */
      to: string
      generation: number
      key: string
    }
  | { type: 'stories' }
  | { type: 'bot_answer'; chatId: string; queryId: string; text: string; alert: boolean }
  /** The answer to a client's "ping": the server is alive. */
  | { type: 'pong' }

export type ClientFrame =
  | { type: 'auth'; token: string }
  /** Asks a quiet server whether it is still there; a signed-in socket answers "pong". */
  | { type: 'ping' }
  | { type: 'delivered'; chatId: string; seq: number }
  | { type: 'read'; chatId: string; seq: number }
  | {
      type: 'call_key'
      chatId: string
      callId: string
      /** The sender's call identity. */
      identity: string
      /** The recipients' call identities. */
      to: string[]
      generation: number
      key: string
    }

// ---- MLS delivery service ---------------------------------------------------------------------
// Byte strings are standard base64 with padding, except the delivery verifier (base64url, no padding).

export interface MlsDeviceRef {
  userId: string
  deviceId: string
}

export interface MlsRegistration {
  deviceId: string
  /** Key packages of this device that the server holds. */
  keyPackages: number
  /** Key packages the server wants it to hold. */
  keyPackageStock: number
}

/** "GET /mls/chats/{id}". */
export interface MlsChatState {
  /** 0: no group yet. */
  epoch: number
  kind: ChatKind
  role: ChatRole
  /** Every device that should be in the group. */
  devices: MlsDeviceRef[]
  /** The server holds a delivery verifier for the current epoch. */
  deliveryVerifier: boolean
}

/** An element of the claim answer; devices without a key package are left out. */
export interface MlsClaimedKeyPackage {
  userId: string
  deviceId: string
  keyPackage: string
}

export interface MlsCommitAnswer {
  seq: number
  createdAt: string
  /** The new epoch. */
  epoch: number
}

export interface MlsPendingWelcome {
  /** A decimal string, ordered as a big integer. */
  id: string
  chatId: string
  /** Sequence number of the commit that added the device. */
  commitSeq: number
  welcome: string
}

// ---- sealed sending ---------------------------------------------------------------------------

export interface SealedTokenKey {
  id: string
  /** base64url big-endian integers. */
  jwk: { n: string; e: string }
  /** ms since the epoch. */
  spendableUntil: number
}
export interface SealedCertificateKey {
  id: string
  /** base64url of a 32-byte Ed25519 public key. */
  publicKey: string
}
export interface SealedKeysAnswer {
  /** The first one issues tokens. */
  tokenKeys: SealedTokenKey[]
  certificateKeys: SealedCertificateKey[]
}

export interface SealedCertificateAnswer {
  certificate: string
  expiresAt: number
}

export interface SealedTokensAnswer {
  /** base64url blind signatures, in request order. */
  signatures: string[]
}

/** A send token as a sealed post carries it: one use, then spent. */
export interface SealedSendToken {
  keyId: string
  /** base64url of 32 bytes. */
  nonce: string
  /** base64url of the unblinded signature. */
  signature: string
}

/**
 * GET /chats/{id}/reads: for each asked sequence number, how many of the channel's audience (its
 * members who are not owners or admins) have read it, out of `audience`.
 */
export interface SeenCounts {
  seen: Record<string, number>
  audience: number
}

/** One person who has not seen a post yet. */
export interface NotSeenPerson {
  id: string
  displayName: string | null
  phone: string | null
}

/**
 * GET /chats/{id}/reads/{seq}: the counts of one post and who has not seen it, a page of them with
 * `more` left over; `notSeen` is null when the audience is too big for a list of names.
 */
export interface NotSeenAnswer {
  seen: number
  audience: number
  notSeen: NotSeenPerson[] | null
  more: number
}

// ---- spaces, shops and orders -----------------------------------------------------------------

export type SpaceKind = 'school' | 'university' | 'business' | 'syndicate' | (string & {})
export type VerifyStatus = 'none' | 'pending' | 'verified' | 'rejected'

/** "GET /orgs/{id}" and the elements of "GET /orgs/mine". */
export interface Space {
  id: string
  kind: SpaceKind
  name: string
  city: string
  description: string
  memberCount: number
  /** null when the user is not a member. */
  myRole: OrgRole | null
  verifyStatus: VerifyStatus
  announceChatId: string | null
}

/** An element of "GET /orgs/{id}/catalogue". */
export interface CatalogueItem {
  id: string
  name: string
  /** Whole dinars; null: ask for the price. */
  priceIqd: number | null
  available: boolean
}
/** "POST /orgs/{id}/catalogue". */
export interface NewCatalogueItemBody {
  name: string
  priceIqd: number | null
}

/** One opening range in Iraq time: `day` 0 = Sunday … 6; "HH:MM", `close` may be "24:00". */
export interface OpeningRange {
  day: number
  open: string
  close: string
}
/** "off"; "closed": answer outside opening hours; "always": a holiday. */
export type AwayMode = 'off' | 'closed' | 'always'
/** "GET /orgs/{id}/business" and the body and answer of "PUT" there. */
export interface BusinessSettings {
  address: string
  mapUrl: string | null
  hours: OpeningRange[]
  away: { mode: AwayMode; text: string }
}

/** An element of "GET /orgs/{id}/quick-replies"; "POST" takes `title` and `body` and answers one. */
export interface QuickReply {
  id: string
  title: string
  body: string
}

export type ShopLabelColor = 'green' | 'blue' | 'amber' | 'red' | 'purple' | 'grey'
/** An element of "GET /orgs/{id}/labels"; "POST" takes `name` and `color` and answers one. */
export interface ShopLabel {
  id: string
  name: string
  color: ShopLabelColor
}

/** The `shop` member of a shop chat's summary; the user is its customer or one of its staff. */
export interface ChatShop {
  orgId: string
  /** The shop's name. */
  org: string
  customerId: string
  /** Ids of the shop's labels set on this chat (staff see them). */
  labels: string[]
}
/** "POST /orgs/{id}/shop-chat": the customer's chat with the shop. */
export interface ShopChatAnswer {
  chatId: string
}

export interface InvoiceLine {
  name: string
  qty: number
  priceIqd: number
}
/** "POST /chats/{id}/invoice": lines of one shop of the user. */
export interface SendInvoiceBody {
  orgId: string
  lines: InvoiceLine[]
}
export type InvoiceStatus = 'unpaid' | 'paid' | 'cancelled'

/** "POST /chats/{id}/orders" in a shop chat. */
export interface NewOrderBody {
  lines: { itemId: string; qty: number }[]
  /** Absent when empty. */
  note?: string
  clientId: string
}
export type OrderStatus = 'pending' | 'confirmed' | 'completed' | 'cancelled'

/** `meta` of a "product" message. */
export interface ProductMeta {
  org: string
  verified: boolean
  name: string
  priceIqd: number | null
}
/** `meta` of an "invoice" message. */
export interface InvoiceMeta {
  number: number
  org: string
  verified: boolean
  lines: InvoiceLine[]
  total: number
  note: string | null
  status: InvoiceStatus
}
export interface OrderLine {
  itemId: string
  name: string
  qty: number
  priceIqd: number
}
/** `meta` of an "order" message; its status changes arrive as "message_update". */
export interface OrderMeta {
  orderId: string
  number: number
  org: string
  lines: OrderLine[]
  totalIqd: number
  note: string | null
  status: OrderStatus
}
/** `meta` of a "shop_away" message, the shop's automatic answer. */
export interface ShopAwayMeta {
  org: string
}
/** "POST /chats/{id}/call" {media, device}: the chat's call joined, and how to reach its media room. */
export interface GroupCallJoin {
  call: { id: string }
  /** The media server's address. */
  url: string
  /** The room access token. */
  token: string
  /** The caller's call identity: user id, ".", device tag. */
  identity: string
  /** false: the caller may only listen and watch. */
  canPublish: boolean
}
export type GroupCallMedia = 'audio' | 'video'
/** `meta` of a "group_call" message. */
export interface GroupCallMeta {
  state: 'live' | 'ended' | (string & {})
  durationSec?: number
}

// ---- bots -------------------------------------------------------------------------------------

/** A button under a bot's message: a callback (`data`) or a link (`url`, https only). */
export type BotButton = { text: string; data: string } | { text: string; url: string }

/** An element of "GET /bots": a bot the user made. */
export interface OwnBot {
  /** The bot's user id. */
  id: string
  handle: string
  name: string
  /** Messages waiting for the bot. */
  pending: number
  webhookLastError?: string | null
  groupPrivacy: boolean
}
/** "POST /bots". */
export interface NewBotBody {
  handle: string
  name: string
}
/** The token and signing secret are shown this once. */
export interface NewBotAnswer {
  bot: OwnBot
  token: string
  signingSecret: string
}
/** "POST /bots/{id}/token": a new token; the old one stops working. */
export interface BotTokenAnswer {
  token: string
}
/** "GET /bots/handle/{handle}". */
export interface BotProfile {
  id: string
  handle: string
  name: string
}
export interface BotCommandInfo {
  command: string
  description: string
  /** Per language code; an empty or missing one falls back to `description`. */
  descriptions?: Record<string, string>
}
/** An element of "GET /chats/{id}/bots". */
export interface ChatBotInfo {
  id: string
  handle: string
  name: string
  commands: BotCommandInfo[]
}
/** The bot's answer arrives later as a "bot_answer" frame with this `queryId`. */
export interface BotCallbackAnswer {
  queryId: string
}

// ---- reports, limits and moderation -----------------------------------------------------------

export type ReportReason = 'spam' | 'scam' | 'abuse' | 'leak' | 'child_safety' | 'other' | 'unverified_commit'
export type ReportKind = 'message' | 'chat' | 'user'

export type LimitKind = 'strangers' | 'links' | 'forwards'
export type LimitReason = 'signal_strangers' | 'signal_links' | 'signal_forwards' | 'reports' | 'staff'
export type AppealStatus = 'open' | 'lifted' | 'kept'
/** The appeal of one of the user's limits. */
export interface LimitAppeal {
  status: AppealStatus
  note: string
  createdAt: string
}

/** "GET /admin/stats". */
export interface AdminStats {
  users: number
  activeDay: number
  messagesDay: number
  openReports: number
  openAppeals: number
  activeLimits: number
  inviteSignupsWeek: number
}
/** An element of "GET /admin/reports?status=open". */
export interface AdminReport {
  id: string
  reason: ReportReason | (string & {})
  kind: ReportKind | (string & {})
  /** Open reports of the same target. */
  sameTarget: number
  snapshot: { body?: string | null; title?: string | null; handle?: string | null; displayName?: string | null }
  note: string | null
  reporterName: string
  chatId: string | null
  /** Distinct reporters of the same target. */
  reporters: number
}
export type ReportAction = 'dismiss' | 'delete_message' | 'limit_user' | 'ban_user' | 'close_chat'
/** "POST /admin/reports/{id}/resolve"; `hours` only for "limit_user". */
export interface ResolveReportBody {
  action: ReportAction
  hours?: number
}
/** An element of "GET /admin/appeals?status=open". */
export interface AdminAppeal {
  id: string
  displayName: string | null
  reports: number
  limit: { kind: LimitKind | (string & {}); endsAt: string | null; reason: LimitReason | (string & {}) }
  note: string
}
/** "POST /admin/appeals/{id}/decide". */
export interface DecideAppealBody {
  decision: 'lift' | 'keep'
}
/** An element of "GET /admin/orgs?status=pending". */
export interface PendingSpace {
  id: string
  name: string
  kind: SpaceKind
  city: string | null
  memberCount: number
  ownerName: string
  note: string | null
  /** File ids of the documents sent. */
  docs: string[]
}
/** An element of "GET /admin/channels?status=pending". */
export interface PendingChannel {
  id: string
  title: string
  handle: string
  category: string | null
  memberCount: number
  ownerName: string
  note: string | null
  similar: { name: string; label: string }[]
  docs: string[]
}
/** An element of "GET /admin/name-flags". */
export interface NameFlag {
  id: string
  kind: 'channel' | 'space' | (string & {})
  name: string
  similarName: string
  byName: string
  targetId: string
}
/** "POST /admin/name-flags/{id}". */
export interface NameFlagBody {
  status: 'dismissed' | 'actioned'
}
/** "POST /admin/chats/{id}/close". */
export interface CloseChatBody {
  reason: string
}
/** An element of "GET /admin/users?phone=". */
export interface FoundUser {
  id: string
  displayName: string | null
  bannedAt: string | null
  limits: { id: string; kind: LimitKind | (string & {}); endsAt: string | null }[]
  phone: string
  platformRole: PlatformRole
  reports: number
}
/** "POST /admin/users/{id}/limit". */
export interface LimitUserBody {
  kinds: LimitKind[]
  hours: number
  note: string
}
/** An element of "GET /admin/audit", newest first. */
export interface AuditEntry {
  id: string
  action: string
  targetKind: string
  /** null for actions of the command-line tool. */
  actorName: string | null
  createdAt: string
}
/** "GET /files/{id}/url": a link to the file, or `proxied` when it must be fetched with the token. */
export interface FileLink {
  url: string | null
  proxied: boolean
}
/** "GET /transparency": counts over the last `days` days. */
export interface TransparencyFigures {
  days?: number
  reportsReceived: number
  reportsActioned: number
  reportsDismissed: number
  limitsAutomatic: number
  limitsByStaff: number
  appealsReceived: number
  appealsLifted: number
  appealsKept: number
  accountsBanned: number
  messagesRemoved: number
  chatsClosed: number
}

// ---- spaces, channels and schools -------------------------------------------------------------

/** A channel's verification and category beside the other members of its summary. */
export interface ChatSummary {
  /** The category a verification request named (or the reviewers set). */
  verifyCategory?: string | null
}

/** "POST /orgs"; `profession` only for a syndicate. The name is sent as typed. */
export interface NewSpaceBody {
  kind: SpaceKind
  name: string
  city: string
  description?: string
  profession?: string
}
export interface NewSpaceAnswer {
  id: string
}

/** An element of "GET /orgs/{id}/members". */
export interface SpaceMember {
  id: string
  displayName: string | null
  phone: string
  role: OrgRole
  title: string | null
  /** Syndicates: licensed by the syndicate's managers. */
  licensed: boolean
  /** Syndicates: shown in the directory. */
  listed: boolean
}

export type SpaceChatKind = 'group' | 'channel'
export type SpaceChatAudience = 'staff' | 'all'
/** An element of "GET /orgs/{id}/chats". */
export interface SpaceChat {
  id: string
  kind: SpaceChatKind
  title: string
  /** The space's announcements channel. */
  announcements: boolean
  audience: SpaceChatAudience
  memberCount: number
  /** Whether the user is in it (only then may it be opened). */
  joined: boolean
}
/** "POST /orgs/{id}/chats"; the title at most 128 characters. */
export interface NewSpaceChatBody {
  title: string
  kind: SpaceChatKind
  audience: SpaceChatAudience
}
export interface SpaceChatCreated {
  id: string
  memberCount: number
}

/**
 * "POST /orgs/{id}/invites": a join link for a role; a pupil's or teacher's link names its class, a
 * parent's link its pupil (and is good for one use).
 */
export interface NewSpaceInviteBody {
  role: OrgRole
  classId?: string
  studentId?: string
}
export interface SpaceInviteAnswer {
  link: string
}
/** An element of "GET /orgs/{id}/invites": a link still working. */
export interface SpaceJoinLink {
  id: string
  role: OrgRole
  /** The start of the link. */
  hint: string
  uses: number
  maxUses: number | null
  expiresAt: string
  /** Who made it. */
  byName: string | null
}

/** "POST /orgs/{id}/verify-request": file ids of the documents. */
export interface SpaceVerifyBody {
  docs: string[]
  note?: string
}

/** An element of "GET /directory?q=": a listed member of a syndicate. */
export interface DirectoryEntry {
  userId: string
  displayName: string
  title: string | null
  specialty: string | null
  org: { name: string }
  city: string | null
}

export type ChannelCategory = 'ministry' | 'governorate' | 'university' | 'school' | 'health' | 'media' | 'business' | 'other'
/** An element of the channels of "GET /channels/verified". */
export interface VerifiedChannel {
  id: string
  handle: string
  title: string
  category: ChannelCategory | (string & {})
  memberCount: number
  joined: boolean
}
/** "GET /channels/verified" with `category`, `q` and `offset`, each only when set. */
export interface VerifiedChannelPage {
  channels: VerifiedChannel[]
  /** Category → verified channels matching the text, over all pages. */
  counts: Record<string, number>
  /** The offset of the next page, or null after the last. */
  next: number | null
}
/** "POST /channels/{handle}/join". */
export interface ChannelJoinAnswer {
  chatId: string
}
/** "POST /chats/{id}/verify-request": a channel's owner asks for the verified mark. */
export interface ChannelVerifyBody {
  docs: string[]
  category: ChannelCategory
  note?: string
}

/** An element of "GET /orgs/{id}/classes". */
export interface SchoolClass {
  id: string
  name: string
  /** The number of pupils. */
  students: number
  /** The class's group of teachers and pupils. */
  chatId: string | null
  /** The class's channel for parents. */
  parentsChatId: string | null
  /** "teacher", "admin", "student", "parent", or null for a user outside the class. */
  myRole: OrgRole | null
}
export interface NewClassAnswer {
  id: string
}

/** An element of "GET /classes/{id}/homework"; `messageId` is its message in the class's chat. */
export interface Homework {
  messageId: string
  title: string
  details: string | null
  dueAt: string
  doneCount: number
  students: number
  doneByMe: boolean
}
/** "POST /classes/{id}/homework"; `details` left out when empty. */
export interface NewHomeworkBody {
  title: string
  details?: string
  dueAt: string
}

export type ExamMode = 'read_only' | 'no_files'
/** An element of "GET /orgs/{id}/exams"; no `classId` (or null) is the whole school. */
export interface Exam {
  id: string
  active: boolean
  classId?: string | null
  mode: ExamMode | (string & {})
  startsAt: string
  endsAt: string
}
/** "POST /orgs/{id}/exams". */
export interface NewExamBody {
  classId: string
  mode: ExamMode
  startsAt: string
  endsAt: string
}

/** An element of "GET /classes/{id}/students" (teachers and the school's managers). */
export interface ClassStudent {
  id: string
  displayName: string
  parents: number
  parentList: { id: string; displayName: string }[]
}

export type AttendanceStatus = 'present' | 'absent' | 'late' | 'excused'
/** "GET /classes/{id}/attendance?day=YYYY-MM-DD". */
export interface AttendanceSheet {
  day: string
  students: { id: string; displayName: string; status: AttendanceStatus | null }[]
}
/** "POST /classes/{id}/attendance": only the pupils that have a status. */
export interface AttendanceBody {
  day: string
  marks: { studentId: string; status: AttendanceStatus }[]
}

/** A pupil's mark: a score (at most two decimals) or none, and a note of at most 60 characters. */
export interface ResultMark {
  score: number | null
  note?: string | null
}
export interface Assessment {
  id: string
  title: string
  maxScore: number
  /** Pupil id → mark; a parent or pupil gets only their own pupils' marks. */
  marks: Record<string, ResultMark>
  heldOn?: string | null
  createdAt: string
}
/** "staff" (teachers and managers), "student" (the pupil's own marks, no names), or another reader's. */
export type ResultsView = 'staff' | 'student' | (string & {})
/** "GET /classes/{id}/results": only the pupils the reader may see. */
export interface ClassResults {
  view: ResultsView
  students: { id: string; displayName: string }[]
  assessments: Assessment[]
}
/** One mark sent: a score, or no score with a note, or both. */
export interface SentMark {
  studentId: string
  score: number | null
  note?: string
}
/** "POST /classes/{id}/results" and "PUT /classes/{id}/results/{assessment}". */
export interface ResultsBody {
  title: string
  maxScore: number
  marks: SentMark[]
}
export interface ResultsCreated {
  id: string
}

/** "GET /orgs/{id}/school-setup": what a school has so far. */
export interface SchoolSetupStatus {
  classes: number
  teachers: number
  students: number
  parents: number
  studentsWithoutParent: number
}

/** `meta` of a "homework" message in a class's chat. */
export interface HomeworkMeta {
  title: string
  dueAt: string
  classId?: string
}
/** `meta` of a "results" message: the class whose screen shows them. */
export interface ResultsMeta {
  title: string
  orgId: string
  classId: string
}
