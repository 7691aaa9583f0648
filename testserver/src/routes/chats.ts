import { auth, HttpError, jsonBody, str, type Router } from "../http.ts";

export function chatsRoutes(r: Router): void {
  r.on("GET", "/chats", (ctx) => {
    const { user } = auth(ctx);
    return ctx.deps.store.chatsOf(user.id);
  });

  r.on("POST", "/chats/direct", (ctx) => {
    const { user } = auth(ctx);
    const { store, hub } = ctx.deps;
    const peerId = str(jsonBody(ctx), "userId", 64);
    if (peerId === user.id || !store.users.has(peerId)) throw new HttpError(404, "not_found");
    const chat = store.directChat(user.id, peerId) ?? store.newChat("direct", "", user.id, [peerId]);
    hub.toUser(peerId, { type: "chat", chatId: chat.id });
    return store.summary(chat, user.id);
  });

  r.on("POST", "/chats/group", (ctx) => {
    const { user } = auth(ctx);
    const { store, hub } = ctx.deps;
    const body = jsonBody(ctx);
    const title = str(body, "title", 128).trim();
    const memberIds = body.memberIds;
    if (!title) throw new HttpError(400, "bad_request", { field: "title" });
    if (!Array.isArray(memberIds) || memberIds.length > 200 || !memberIds.every((id) => typeof id === "string")) {
      throw new HttpError(400, "bad_request", { field: "memberIds" });
    }
    if (!memberIds.every((id) => store.users.has(id))) throw new HttpError(404, "not_found");
    const chat = store.newChat("group", title, user.id, memberIds);
    for (const id of chat.members.keys()) if (id !== user.id) hub.toUser(id, { type: "chat", chatId: chat.id });
    return store.summary(chat, user.id);
  });
}
