import { accountApi, type AccountApi } from "./account";
import { botsApi, type BotsApi } from "./bots";
import { callsApi, type CallsApi } from "./calls";
import { channelsApi, type ChannelsApi } from "./channels";
import { chatsApi, type ChatsApi } from "./chats";
import { ApiClient, type ApiOptions } from "./client";
import { contactsApi, type ContactsApi } from "./contacts";
import { filesApi, type FilesApi } from "./files";
import { messagesApi, type MessagesApi } from "./messages";
import { moderationApi, type ModerationApi } from "./moderation";
import { orgsApi, type OrgsApi } from "./orgs";
import { schoolsApi, type SchoolsApi } from "./schools";
import { shopsApi, type ShopsApi } from "./shops";
import { storiesApi, type StoriesApi } from "./stories";

// The named methods live in one module per resource; the class gains them all at construction.
export interface Api
  extends AccountApi,
    ContactsApi,
    ChatsApi,
    MessagesApi,
    FilesApi,
    StoriesApi,
    OrgsApi,
    ChannelsApi,
    ShopsApi,
    SchoolsApi,
    CallsApi,
    BotsApi,
    ModerationApi {}

/**
 * The page's one way to the server: the generic `call`, files, and every named method. The app state
 * owns one and sets `token` as the session changes.
 */
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging
export class Api extends ApiClient {
  constructor(token: string | null = null, options: ApiOptions = {}) {
    super(token, options);
    Object.assign(
      this,
      accountApi(this),
      contactsApi(this),
      chatsApi(this),
      messagesApi(this),
      filesApi(this),
      storiesApi(this),
      orgsApi(this),
      channelsApi(this),
      shopsApi(this),
      schoolsApi(this),
      callsApi(this),
      botsApi(this),
      moderationApi(this),
    );
  }
}
