import type { Caller, Loose } from './client'
import type { OrgInvitePreview, OrgJoinAnswer } from './contract'
import { opaque, path, query } from './paths'

type Body = Record<string, unknown>

/** Spaces (organisations), their members, invites and the professional directory. */
export function orgsApi(c: Caller) {
  return {
    orgsMine: () => c.call<Loose>('GET', '/orgs/mine'),
    org: (id: string) => c.call<Loose>('GET', path`/orgs/${id}`),
    createOrg: (body: Body) => c.call<Loose>('POST', '/orgs', body),
    orgMembers: (id: string, role?: string) => c.call<Loose>('GET', path`/orgs/${id}/members` + query({ role })),
    orgInvite: (id: string, body: Body) => c.call<Loose>('POST', path`/orgs/${id}/invites`, body),
    orgInvites: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/invites`),
    revokeOrgInvite: (id: string, inviteId: string) => c.call<Loose>('DELETE', path`/orgs/${id}/invites/${inviteId}`),
    orgInvitePreview: (token: string) => c.call<OrgInvitePreview>('GET', path`/org-invites/${opaque(token)}`),
    orgJoin: (token: string) => c.call<OrgJoinAnswer>('POST', path`/org-invites/${opaque(token)}/join`),
    orgVerifyRequest: (id: string, docs: unknown, note: string) => c.call<Loose>('POST', path`/orgs/${id}/verify-request`, { docs, note }),
    updateOrgMember: (id: string, userId: string, body: Body) => c.call<Loose>('PATCH', path`/orgs/${id}/members/${userId}`, body),
    orgChats: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/chats`),
    createOrgChat: (id: string, body: Body) => c.call<Loose>('POST', path`/orgs/${id}/chats`, body),
    setLicence: (id: string, userId: string, licensed: boolean) =>
      c.call<Loose>('POST', path`/orgs/${id}/members/${userId}/licence`, { licensed }),
    setListing: (id: string, body: Body) => c.call<Loose>('PUT', path`/orgs/${id}/me/listing`, body),
    directory: (q: string) => c.call<Loose>('GET', `/directory?q=${encodeURIComponent(q)}`),
  }
}
export type OrgsApi = ReturnType<typeof orgsApi>
