// A client of the test server for tests: the page's client with plain named calls (unchecked, typed by
// the contract) that tests use to set the server's state up as other users would: make chats, post
// messages and stories, join by links. The page itself reaches the server only through its checked
// resources; a test that is about an answer's check uses those. Test code only.
import { Api } from '../../app/src/platform/api/api.ts'
import type { Caller, FileInput, FormFields, Loose } from '../../app/src/platform/api/client.ts'
import type { OtpRequestAnswer, OtpVerifyAnswer } from '../../app/src/platform/api/contract/auth.ts'
import type { BlockedUser } from '../../app/src/platform/api/contract/blocks.ts'
import type { ChatCreated, ChatSummary, GroupCreated, MuteAnswer } from '../../app/src/platform/api/contract/chats.ts'
import type { UserCard } from '../../app/src/platform/api/contract/contacts.ts'
import type {
  ChatInvitePreview,
  ChatJoinAnswer,
  InviteLinkAnswer,
  OrgInvitePreview,
  OrgJoinAnswer,
} from '../../app/src/platform/api/contract/invites.ts'
import type { AccountLimit, FriendInvite, Profile, ProfileUpdate, SessionInfo } from '../../app/src/platform/api/contract/me.ts'
import type { AddMembersAnswer, ChatMember, UpdateMemberBody } from '../../app/src/platform/api/contract/members.ts'
import type { ForwardOf, ForwardOrigin, Message, StickerRef } from '../../app/src/platform/api/contract/messages.ts'
import type { NotSeenAnswer, SeenCounts } from '../../app/src/platform/api/contract/reads.ts'
import type { Story, StoryFeed, StoryPrivacy, StoryViewer } from '../../app/src/platform/api/contract/stories.ts'
import { count, opaque, path } from '../../app/src/platform/api/paths.ts'
import { deviceName, type DeviceInfo } from '../../app/src/platform/api/resources/auth.ts'

function accountCalls(c: Caller) {
  return {
    requestOtp: (phone: string) => c.call<OtpRequestAnswer>('POST', '/auth/otp/request', { phone }),
    verifyOtp: (phone: string, code: string, requestId: string, device: DeviceInfo, invite?: string) =>
      c.call<OtpVerifyAnswer>('POST', '/auth/otp/verify', {
        phone,
        code,
        requestId,
        device: deviceName(device.name),
        platform: device.platform,
        ...(invite ? { invite } : {}),
      }),
    me: () => c.call<Profile>('GET', '/me'),
    updateMe: (body: ProfileUpdate) => c.call<Profile>('PATCH', '/me', body),
    deleteAccount: (confirmPhone: string) => c.call<Loose>('DELETE', '/me', { confirmPhone }),
    friendInvite: () => c.call<FriendInvite>('GET', '/me/invite'),
    sessions: () => c.call<SessionInfo[]>('GET', '/me/sessions'),
    endSession: (id: string) => c.call<Loose>('DELETE', path`/me/sessions/${id}`),
    myLimits: () => c.call<AccountLimit[]>('GET', '/me/limits'),
  }
}
type AccountCalls = ReturnType<typeof accountCalls>

function botsCalls(c: Caller) {
  return {
    myBots: () => c.call<Loose>('GET', '/bots'),
    createBot: (handle: string, name: string) => c.call<Loose>('POST', '/bots', { handle, name }),
    updateBot: (id: string, body: Record<string, unknown>) => c.call<Loose>('PATCH', path`/bots/${id}`, body),
    resetBotToken: (id: string) => c.call<Loose>('POST', path`/bots/${id}/token`),
    deleteBot: (id: string) => c.call<Loose>('DELETE', path`/bots/${id}`),
    botProfile: (handle: string) => c.call<Loose>('GET', path`/bots/handle/${opaque(handle)}`),
  }
}
type BotsCalls = ReturnType<typeof botsCalls>

function callsCalls(c: Caller) {
  return {
    groupCall: (id: string) => c.call<Loose>('GET', path`/chats/${id}/call`),
    joinGroupCall: (id: string, media: unknown, device: unknown) => c.call<Loose>('POST', path`/chats/${id}/call`, { media, device }),
  }
}
type CallsCalls = ReturnType<typeof callsCalls>

function chatsCalls(c: Caller) {
  return {
    chats: () => c.call<ChatSummary[]>('GET', '/chats'),
    direct: (userId: string) => c.call<ChatCreated>('POST', '/chats/direct', { userId }),
    group: (title: string, memberIds: string[]) => c.call<GroupCreated>('POST', '/chats/group', { title, memberIds }),
    // Without a handle the body is {title} alone (the new-chat screen sends none).
    channel: (title: string, handle?: string) =>
      c.call<ChatCreated>('POST', '/chats/channel', handle === undefined ? { title } : { title, handle }),
    /** Mutes for `muteHours` (0 unmutes); answers the new mute end. */
    muteChat: (id: string, muteHours: number) => c.call<MuteAnswer>('PATCH', path`/chats/${id}/notifications`, { muteHours }),
    members: (id: string) => c.call<ChatMember[]>('GET', path`/chats/${id}/members`),
    addMembers: (id: string, userIds: string[]) => c.call<AddMembersAnswer>('POST', path`/chats/${id}/members`, { userIds }),
    removeMember: (id: string, userId: string) => c.call<Loose>('DELETE', path`/chats/${id}/members/${userId}`),
    leave: (id: string) => c.call<Loose>('DELETE', path`/chats/${id}/members/me`),
    updateMember: (id: string, userId: string, body: UpdateMemberBody) =>
      c.call<Loose>('PATCH', path`/chats/${id}/members/${userId}`, body),
    makeInvite: (id: string) => c.call<InviteLinkAnswer>('POST', path`/chats/${id}/invites`, {}),
    revokeInvites: (id: string) => c.call<Loose>('DELETE', path`/chats/${id}/invites`),
    previewInvite: (token: string) => c.call<ChatInvitePreview>('GET', path`/invites/${opaque(token)}`),
    joinInvite: (token: string) => c.call<ChatJoinAnswer>('POST', path`/invites/${opaque(token)}/join`),
    chatBots: (id: string) => c.call<Loose>('GET', path`/chats/${id}/bots`),
    addBot: (id: string, handle: string) => c.call<Loose>('POST', path`/chats/${id}/bots`, { handle }),
    removeBot: (id: string, botId: string) => c.call<Loose>('DELETE', path`/chats/${id}/bots/${botId}`),
  }
}
type ChatsCalls = ReturnType<typeof chatsCalls>

function contactsCalls(c: Caller) {
  return {
    contacts: () => c.call<UserCard[]>('GET', '/contacts'),
    addContact: (phone: string) => c.call<UserCard>('POST', '/contacts', { phone }),
    blocks: () => c.call<BlockedUser[]>('GET', '/blocks'),
    block: (userId: string) => c.call<Loose>('POST', '/blocks', { userId }),
    unblock: (userId: string) => c.call<Loose>('DELETE', path`/blocks/${userId}`),
  }
}
type ContactsCalls = ReturnType<typeof contactsCalls>

function messagesCalls(c: Caller) {
  return {
    /** The chat's messages, ascending; the page before `before` when it is given. */
    messages: (id: string, before?: number | null) =>
      c.call<Message[]>('GET', path`/chats/${id}/messages` + (before === undefined || before === null ? '' : `?before=${count(before)}`)),
    send: (id: string, body: string, clientId: string, forwardOf?: ForwardOf) =>
      c.call<Message>('POST', path`/chats/${id}/messages`, { body, clientId, ...(forwardOf ? { forwardOf } : {}) }),
    sendFile: (id: string, fileId: string, clientId: string, body?: string, forwardOf?: ForwardOf) =>
      c.call<Message>('POST', path`/chats/${id}/messages`, {
        fileId,
        clientId,
        ...(body !== undefined ? { body } : {}),
        ...(forwardOf ? { forwardOf } : {}),
      }),
    sendSticker: (id: string, sticker: StickerRef, clientId: string) =>
      c.call<Message>('POST', path`/chats/${id}/messages`, {
        sticker: { pack: sticker.pack, sticker: sticker.sticker },
        clientId,
      }),
    read: (id: string, seq: number) => c.call<Loose>('POST', path`/chats/${id}/read`, { seq }),
    /** A text forward into `target`, naming the message it came from. */
    forward: (target: string, body: string, clientId: string, origin: ForwardOrigin) =>
      c.call<Message>('POST', path`/chats/${target}/messages`, {
        body,
        clientId,
        forwardOf: { chatId: origin.chatId, messageId: origin.messageId },
      }),
    /** A new text for one of the user's own text messages; answers the changed message. */
    editMessage: (id: string, messageId: string, body: string) =>
      c.call<Message>('PATCH', path`/chats/${id}/messages/${messageId}`, { body }),
    /** Deletes for everyone; answers the message as deleted. */
    deleteMessage: (id: string, messageId: string) => c.call<Message>('DELETE', path`/chats/${id}/messages/${messageId}`),
    tapBotButton: (id: string, messageId: string, data: string) =>
      c.call<Loose>('POST', path`/chats/${id}/messages/${messageId}/callback`, { data }),
    /** Seen counts; "?seqs=" only when there are sequence numbers to ask for. */
    reads: (id: string, seqs?: readonly number[]) =>
      c.call<SeenCounts>('GET', path`/chats/${id}/reads` + (seqs && seqs.length ? `?seqs=${seqs.map(count).join(',')}` : '')),
    notSeen: (id: string, seq: number) => c.call<NotSeenAnswer>('GET', path`/chats/${id}/reads/${seq}`),
    report: (body: Record<string, unknown>) => c.call<Loose>('POST', '/reports', body),
  }
}
type MessagesCalls = ReturnType<typeof messagesCalls>

/** Joining a space (organisation) through its invite link. */
function orgsCalls(c: Caller) {
  return {
    orgInvitePreview: (token: string) => c.call<OrgInvitePreview>('GET', path`/org-invites/${opaque(token)}`),
    orgJoin: (token: string) => c.call<OrgJoinAnswer>('POST', path`/org-invites/${opaque(token)}/join`),
  }
}
type OrgsCalls = ReturnType<typeof orgsCalls>

function storiesCalls(c: Caller) {
  return {
    stories: () => c.call<StoryFeed>('GET', '/stories'),
    postTextStory: (text: string, background: number) => c.call<Story>('POST', '/stories', { text, background }),
    /** Multipart: "kind" ("image" or "video"), the extra fields (text, width, height, durationMs, preview), "file". */
    postMediaStory: (file: FileInput, kind: 'image' | 'video', extra?: FormFields) =>
      c.postFile<Story>('/stories/media', file, kind, extra),
    deleteStory: (id: string) => c.call<Loose>('DELETE', path`/stories/${id}`),
    viewStory: (id: string) => c.call<Loose>('POST', path`/stories/${id}/view`),
    storyViewers: (id: string) => c.call<StoryViewer[]>('GET', path`/stories/${id}/viewers`),
    storyPrivacy: () => c.call<StoryPrivacy>('GET', '/me/stories/privacy'),
    setStoryPrivacy: (body: StoryPrivacy) => c.call<StoryPrivacy>('PUT', '/me/stories/privacy', body),
    storyMutes: () => c.call<UserCard[]>('GET', '/me/stories/mutes'),
    muteStories: (userId: string) => c.call<Loose>('PUT', path`/me/stories/mutes/${userId}`),
    unmuteStories: (userId: string) => c.call<Loose>('DELETE', path`/me/stories/mutes/${userId}`),
  }
}
type StoriesCalls = ReturnType<typeof storiesCalls>

// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging -- declares the calls the class copies in at construction
export interface TestClient
  extends AccountCalls, ContactsCalls, ChatsCalls, MessagesCalls, StoriesCalls, OrgsCalls, CallsCalls, BotsCalls {}

/** The page's client (`Api`) with the named calls above; it can stand wherever the page takes an `Api`. */
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging -- the interface above declares the calls copied in here
export class TestClient extends Api {
  constructor(...args: ConstructorParameters<typeof Api>) {
    super(...args)
    Object.assign(
      this,
      accountCalls(this),
      contactsCalls(this),
      chatsCalls(this),
      messagesCalls(this),
      storiesCalls(this),
      orgsCalls(this),
      callsCalls(this),
      botsCalls(this),
    )
  }
}
