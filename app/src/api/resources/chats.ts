// Chats as the user starts and leaves them: new direct chats, groups and channels, muting and leaving.
// The chat list itself is the app state's (it keeps and caches it).
import type { Api } from "../api";
import { answerOf, arrayOf, object, str } from "../check";
import type { ChatCreated, GroupCreated } from "../contract";

const created = (answer: string) => answerOf(answer, object<Pick<ChatCreated, "chatId">>({ chatId: str }));
const directCreated = created("POST /chats/direct");
const channelCreated = created("POST /chats/channel");
const groupCreated = answerOf(
  "POST /chats/group",
  object<Pick<GroupCreated, "chatId" | "skipped">>({ chatId: str, skipped: arrayOf(str) }),
);

export function chatsResource(api: Pick<Api, "direct" | "group" | "channel" | "muteChat" | "leave">) {
  return {
    /** Creates (or finds) the direct chat with `userId`. */
    direct: async (userId: string): Promise<Pick<ChatCreated, "chatId">> => directCreated(await api.direct(userId)),
    /** `skipped`: the invited users the server did not add (their privacy settings). */
    group: async (title: string, memberIds: string[]): Promise<Pick<GroupCreated, "chatId" | "skipped">> =>
      groupCreated(await api.group(title, memberIds)),
    channel: async (title: string): Promise<Pick<ChatCreated, "chatId">> => channelCreated(await api.channel(title)),
    /** Mutes for `hours`; 0 unmutes. */
    mute: (chatId: string, hours: number): Promise<unknown> => api.muteChat(chatId, hours),
    leave: (chatId: string): Promise<unknown> => api.leave(chatId),
  };
}
export type ChatsResource = ReturnType<typeof chatsResource>;
