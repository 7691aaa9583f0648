import type { Caller, Loose } from './client'
import type { OrgInvitePreview, OrgJoinAnswer } from './contract'
import { opaque, path } from './paths'

type Body = Record<string, unknown>

/** Spaces (organisations), their members, invites and the professional directory. */
export function orgsApi(c: Caller) {
  return {
    createOrg: (body: Body) => c.call<Loose>('POST', '/orgs', body),
    orgInvite: (id: string, body: Body) => c.call<Loose>('POST', path`/orgs/${id}/invites`, body),
    orgInvitePreview: (token: string) => c.call<OrgInvitePreview>('GET', path`/org-invites/${opaque(token)}`),
    orgJoin: (token: string) => c.call<OrgJoinAnswer>('POST', path`/org-invites/${opaque(token)}/join`),
    setListing: (id: string, body: Body) => c.call<Loose>('PUT', path`/orgs/${id}/me/listing`, body),
  }
}
export type OrgsApi = ReturnType<typeof orgsApi>
