import { ApiClient } from './client'
import type { ChatCreated, ChatSummary, GroupCreated } from './contract'

/**
 * The page's one client of the server. The app state owns one and sets `token` as the session
 * changes; every feature reaches the server through the resources over it (`resourcesOf`), which
 * own the calls and check each answer.
 *
 * The three unchecked chat calls below are kept only for the MLS delivery test, which still makes
 * them directly; they go once it takes the chats resource instead.
 */
export class Api extends ApiClient {
  /** @deprecated use `resourcesOf(api).chats.list` */
  chats(): Promise<ChatSummary[]> {
    return this.call('GET', '/chats')
  }

  /** @deprecated use `resourcesOf(api).chats.direct` */
  direct(userId: string): Promise<ChatCreated> {
    return this.call('POST', '/chats/direct', { userId })
  }

  /** @deprecated use `resourcesOf(api).chats.group` */
  group(title: string, memberIds: string[]): Promise<GroupCreated> {
    return this.call('POST', '/chats/group', { title, memberIds })
  }
}
