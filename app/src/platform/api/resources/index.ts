// The server's resources as the page's features use them: each module owns its calls and the check of
// each answer it reads. `resourcesOf` makes them once per API client (the app keeps one for its life).
import type { ApiClient } from '@/platform/api/client'
import { authResource } from './auth'
import { blocksResource } from './blocks'
import { botsResource } from './bots'
import { businessResource } from './business'
import { callsResource } from './calls'
import { channelsResource } from './channels'
import { chatsResource } from './chats'
import { contactsResource } from './contacts'
import { filesResource } from './files'
import { invitesResource } from './invites'
import { meResource } from './me'
import { membersResource } from './members'
import { messagesResource } from './messages'
import { mlsResource } from './mls'
import { moderationResource } from './moderation'
import { mySpacesResource } from './my-spaces'
import { readsResource } from './reads'
import { schoolsResource } from './schools'
import { sealedResource } from './sealed'
import { spacesResource } from './spaces'
import { stickersResource } from './stickers'
import { storiesResource } from './stories'

function make(api: ApiClient) {
  return {
    auth: authResource(api),
    blocks: blocksResource(api),
    bots: botsResource(api),
    business: businessResource(api),
    calls: callsResource(api),
    channels: channelsResource(api),
    chats: chatsResource(api),
    contacts: contactsResource(api),
    files: filesResource(api),
    invites: invitesResource(api),
    me: meResource(api),
    members: membersResource(api),
    messages: messagesResource(api),
    mls: mlsResource(api),
    moderation: moderationResource(api),
    mySpaces: mySpacesResource(api),
    reads: readsResource(api),
    schools: schoolsResource(api),
    sealed: sealedResource(api),
    spaces: spacesResource(api),
    stickers: stickersResource(api),
    stories: storiesResource(api),
  }
}
export type Resources = ReturnType<typeof make>

const made = new WeakMap<ApiClient, Resources>()

export function resourcesOf(api: ApiClient): Resources {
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
