// Spaces as the page's features use them: the user's spaces and one space with its members, chats,
// join links and classes' neighbours; making a space, a chat and a link; the directory listing and
// licences; verification requests; the professional directory. Each answer the page reads is
// checked where it enters.
import { answerOf, arrayOf, bool, literal, nullable, num, object, str } from '@/platform/api/check'
import type { Caller, FileInput } from '@/platform/api/client'
import type { ChatCreated } from '@/platform/api/contract/chats'
import type { CatalogueItem, NewCatalogueItemBody } from '@/platform/api/contract/shops'
import type {
  DirectoryEntry,
  NewSpaceAnswer,
  NewSpaceBody,
  NewSpaceChatBody,
  NewSpaceInviteBody,
  SpaceChat,
  SpaceChatCreated,
  SpaceInviteAnswer,
  SpaceJoinLink,
  SpaceMember,
  SpaceVerifyBody,
} from '@/platform/api/contract/spaces'
import { path } from '@/platform/api/paths'
import { mySpacesResource } from './my-spaces'

const created = answerOf('POST /orgs', object<NewSpaceAnswer>({ id: str }))
const members = answerOf(
  'GET /orgs/{id}/members',
  arrayOf(
    object<SpaceMember>({ id: str, displayName: nullable(str), phone: str, role: str, title: nullable(str), licensed: bool, listed: bool }),
  ),
)
const chats = answerOf(
  'GET /orgs/{id}/chats',
  arrayOf(
    object<SpaceChat>({
      id: str,
      kind: literal('group', 'channel'),
      title: str,
      announcements: bool,
      audience: literal('staff', 'all'),
      memberCount: num,
      joined: bool,
    }),
  ),
)
const chatMade = answerOf('POST /orgs/{id}/chats', object<SpaceChatCreated>({ id: str, memberCount: num }))
const linkMade = answerOf('POST /orgs/{id}/invites', object<SpaceInviteAnswer>({ link: str }))
const links = answerOf(
  'GET /orgs/{id}/invites',
  arrayOf(
    object<SpaceJoinLink>({ id: str, role: str, hint: str, uses: num, maxUses: nullable(num), expiresAt: str, byName: nullable(str) }),
  ),
)
const directory = answerOf(
  'GET /directory',
  arrayOf(
    object<DirectoryEntry>({
      userId: str,
      displayName: str,
      title: nullable(str),
      specialty: nullable(str),
      org: object<DirectoryEntry['org']>({ name: str }),
      city: nullable(str),
    }),
  ),
)
const direct = answerOf('POST /chats/direct', object<Pick<ChatCreated, 'chatId'>>({ chatId: str }))
const uploaded = answerOf('POST /files', object<{ fileId: string }>({ fileId: str }))

export function spacesResource(c: Pick<Caller, 'call' | 'postFile'>) {
  return {
    // The user's spaces and one space: the one read that the shops share.
    ...mySpacesResource(c),
    create: async (body: NewSpaceBody): Promise<NewSpaceAnswer> => created(await c.call('POST', '/orgs', body)),
    members: async (orgId: string): Promise<SpaceMember[]> => members(await c.call('GET', path`/orgs/${orgId}/members`)),
    chats: async (orgId: string): Promise<SpaceChat[]> => chats(await c.call('GET', path`/orgs/${orgId}/chats`)),
    createChat: async (orgId: string, body: NewSpaceChatBody): Promise<SpaceChatCreated> =>
      chatMade(await c.call('POST', path`/orgs/${orgId}/chats`, body)),
    makeLink: async (orgId: string, body: NewSpaceInviteBody): Promise<SpaceInviteAnswer> =>
      linkMade(await c.call('POST', path`/orgs/${orgId}/invites`, body)),
    links: async (orgId: string): Promise<SpaceJoinLink[]> => links(await c.call('GET', path`/orgs/${orgId}/invites`)),
    revokeLink: async (orgId: string, linkId: string): Promise<unknown> => c.call('DELETE', path`/orgs/${orgId}/invites/${linkId}`),
    setListed: async (orgId: string, listed: boolean): Promise<unknown> => c.call('PUT', path`/orgs/${orgId}/me/listing`, { listed }),
    setLicensed: async (orgId: string, memberId: string, licensed: boolean): Promise<unknown> =>
      c.call('POST', path`/orgs/${orgId}/members/${memberId}/licence`, { licensed }),
    requestVerify: async (orgId: string, body: SpaceVerifyBody): Promise<unknown> =>
      c.call('POST', path`/orgs/${orgId}/verify-request`, body),
    /** A document for a verification request (a licence photo, a letter as PDF): its file id. */
    uploadDocument: async (file: FileInput, kind: 'image' | 'file'): Promise<string> =>
      uploaded(await c.postFile('/files', file, kind)).fileId,
    addItem: async (orgId: string, body: NewCatalogueItemBody): Promise<unknown> => c.call('POST', path`/orgs/${orgId}/catalogue`, body),
    setAvailable: async (orgId: string, itemId: CatalogueItem['id'], available: boolean): Promise<unknown> =>
      c.call('PATCH', path`/orgs/${orgId}/catalogue/${itemId}`, { available }),
    /** The directory's entries for a text (URI-encoded; the empty text lists everyone). */
    directory: async (q: string): Promise<DirectoryEntry[]> => directory(await c.call('GET', `/directory?q=${encodeURIComponent(q)}`)),
    /** The direct chat with a directory entry's person. */
    startChat: async (userId: string): Promise<string> => direct(await c.call('POST', '/chats/direct', { userId })).chatId,
  }
}
export type SpacesResource = ReturnType<typeof spacesResource>
