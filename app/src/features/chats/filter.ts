// Narrowing the chat list to a search query. Each chat's folded search text is kept per chat object
// (the app state replaces a chat's object whenever the chat changes), so a keystroke folds only the
// query and the chats that changed since the last keystroke.
import type { ChatSummary } from '@/platform/api/contract/chats'
import { foldForSearch } from '@/shared/lib/search'
import { searchText } from './preview'

interface Folded {
  preview: string | null
  text: string
}

const folded = new WeakMap<ChatSummary, Folded>()

function foldedText(chat: ChatSummary, mlsPreview: string | null): string {
  const known = folded.get(chat)
  if (known && known.preview === mlsPreview) return known.text
  const text = foldForSearch(searchText(chat, mlsPreview))
  folded.set(chat, { preview: mlsPreview, text })
  return text
}

/** The chats whose title and preview hold the query, in the list's order; all of them for an empty query. */
export function filterChats(
  chats: readonly ChatSummary[],
  query: string,
  mlsPreviewOf: (chatId: string) => string | null,
): readonly ChatSummary[] {
  const q = foldForSearch(query)
  if (q === '') return chats
  return chats.filter((chat) => foldedText(chat, chat.mls ? mlsPreviewOf(chat.id) : null).includes(q))
}

/** Folds every chat's search text ahead of the first keystroke (when the search field takes the focus). */
export function warmSearch(chats: readonly ChatSummary[], mlsPreviewOf: (chatId: string) => string | null): void {
  for (const chat of chats) foldedText(chat, chat.mls ? mlsPreviewOf(chat.id) : null)
}
