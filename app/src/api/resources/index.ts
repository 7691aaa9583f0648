// The server's resources as the page's features use them: each module owns its calls and the check of
// each answer it reads. `resourcesOf` makes them once per API client (the app keeps one for its life).
import type { Api } from '@/api/api'
import { authResource } from './auth'
import { blocksResource } from './blocks'
import { callsResource } from './calls'
import { chatsResource } from './chats'
import { contactsResource } from './contacts'
import { invitesResource } from './invites'
import { meResource } from './me'
import { membersResource } from './members'
import { messagesResource } from './messages'
import { readsResource } from './reads'
import { storiesResource } from './stories'

function make(api: Api) {
  return {
    auth: authResource(api),
    blocks: blocksResource(api),
    calls: callsResource(api),
    chats: chatsResource(api),
    contacts: contactsResource(api),
    invites: invitesResource(api),
    me: meResource(api),
    members: membersResource(api),
    messages: messagesResource(api),
    reads: readsResource(api),
    stories: storiesResource(api),
  }
}
export type Resources = ReturnType<typeof make>

const made = new WeakMap<Api, Resources>()

export function resourcesOf(api: Api): Resources {
  let resources = made.get(api)
  if (!resources) {
    resources = make(api)
    made.set(api, resources)
  }
  return resources
}

export { memberNames } from './members'
export type { ReportBody } from './messages'
export type { SeenCount } from './reads'
