// The one shared record of the chat that the conversation view shows, read where a React render is
// not at hand (realtime dispatch, notifications).

export const openChat: { chatId: string | null } = { chatId: null }

/** Records the chat that the conversation view shows. */
export function setOpenChat(chatId: string): void {
  openChat.chatId = chatId
}

/** Forgets the open chat; with a chat id, only when that chat is the open one. */
export function clearOpenChat(chatId?: string): void {
  if (chatId === undefined || openChat.chatId === chatId) openChat.chatId = null
}
