import { accountApi, type AccountApi } from './account'
import { botsApi, type BotsApi } from './bots'
import { callsApi, type CallsApi } from './calls'
import { chatsApi, type ChatsApi } from './chats'
import { ApiClient, type ApiOptions } from './client'
import { contactsApi, type ContactsApi } from './contacts'
import { messagesApi, type MessagesApi } from './messages'
import { orgsApi, type OrgsApi } from './orgs'
import { storiesApi, type StoriesApi } from './stories'

/**
 * A method family whose methods reject instead of throwing: a refused id (thrown while the path is
 * built) reaches callers the same way as every other failure of a call.
 */
function rejecting<T extends Record<string, (...args: never[]) => Promise<unknown>>>(family: T): T {
  const out: Record<string, unknown> = {}
  for (const [name, method] of Object.entries(family)) {
    out[name] = (...args: never[]) => {
      try {
        return method(...args)
      } catch (err) {
        return Promise.reject(err)
      }
    }
  }
  return out as T
}

// The named methods live in one module per resource; the class gains them all at construction.
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging -- declares the methods the class copies in at construction
export interface Api extends AccountApi, ContactsApi, ChatsApi, MessagesApi, StoriesApi, OrgsApi, CallsApi, BotsApi {}

/**
 * The page's one way to the server: the generic `call`, files, and every named method. The app state
 * owns one and sets `token` as the session changes.
 */
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging -- the interface above declares the methods copied in here
export class Api extends ApiClient {
  constructor(token: string | null = null, options: ApiOptions = {}) {
    super(token, options)
    Object.assign(
      this,
      rejecting(accountApi(this)),
      rejecting(contactsApi(this)),
      rejecting(chatsApi(this)),
      rejecting(messagesApi(this)),
      rejecting(storiesApi(this)),
      rejecting(orgsApi(this)),
      rejecting(callsApi(this)),
      rejecting(botsApi(this)),
    )
  }
}
