import type { Caller } from './client'
import type { OrgInvitePreview, OrgJoinAnswer } from './contract'
import { opaque, path } from './paths'

/** Joining a space (organisation) through its invite link. */
export function orgsApi(c: Caller) {
  return {
    orgInvitePreview: (token: string) => c.call<OrgInvitePreview>('GET', path`/org-invites/${opaque(token)}`),
    orgJoin: (token: string) => c.call<OrgJoinAnswer>('POST', path`/org-invites/${opaque(token)}/join`),
  }
}
export type OrgsApi = ReturnType<typeof orgsApi>
