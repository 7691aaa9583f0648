// Changes to single messages and the reports about them: editing, deleting for everyone, forwarding
// (a text naming its origin, or an own file the server sends again), bot buttons and reports. The
// chat's messages themselves are read by the app state, which caches them.
import type { Api } from "../api";
import { answerOf, object, str } from "../check";
import type { ForwardOrigin, Message } from "../contract";

const sentMessage = (answer: string) => answerOf(answer, object<Pick<Message, "id" | "chatId">>({ id: str, chatId: str }));
const forwarded = sentMessage("POST /chats/{id}/messages");
const botAnswer = answerOf("POST /chats/{id}/messages/{messageId}/callback", object<{ queryId: string }>({ queryId: str }));

export interface ReportBody {
  kind: "message" | "user" | "chat";
  targetId: string;
  /** Only for a message report: the chat it is in. */
  chatId?: string;
  reason: string;
}

export function messagesResource(
  api: Pick<Api, "editMessage" | "deleteMessage" | "forward" | "sendFile" | "tapBotButton" | "report">,
) {
  return {
    /** A new text for one of the user's own text messages. */
    edit: (chatId: string, messageId: string, body: string): Promise<unknown> => api.editMessage(chatId, messageId, body),
    deleteForAll: (chatId: string, messageId: string): Promise<unknown> => api.deleteMessage(chatId, messageId),
    /** Forwards a text into `target`, naming the message it came from. */
    forward: async (target: string, body: string, clientId: string, origin: ForwardOrigin): Promise<Pick<Message, "id" | "chatId">> =>
      forwarded(await api.forward(target, body, clientId, origin)),
    /** Sends a file the server already holds (the user's own) into `target` again. */
    repostFile: async (
      target: string,
      fileId: string,
      clientId: string,
      caption: string | undefined,
      origin: ForwardOrigin,
    ): Promise<Pick<Message, "id" | "chatId">> => forwarded(await api.sendFile(target, fileId, clientId, caption, origin)),
    /** Answers the query id that the bot's answer frame will carry. */
    tapBotButton: async (chatId: string, messageId: string, data: string): Promise<string> =>
      botAnswer(await api.tapBotButton(chatId, messageId, data)).queryId,
    report: (body: ReportBody): Promise<unknown> => api.report({ ...body }),
  };
}
export type MessagesResource = ReturnType<typeof messagesResource>;
