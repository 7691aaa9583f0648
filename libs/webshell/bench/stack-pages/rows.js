// The list the pages draw: a chat list's first screen (a header, a search field and 20 rows of a
// name, a last message and a time), the same text in every page.
export const TITLE = 'Chats'
export const SEARCH = 'Search'
export const ROWS = Array.from({ length: 20 }, (_, i) => ({
  id: String(i),
  name: `Peer ${i}`,
  last: `hello ${i}, see you tomorrow at the usual place`,
  time: `${String(9 + (i % 12)).padStart(2, '0')}:${String((i * 7) % 60).padStart(2, '0')}`,
}))

// Marks the list drawn (the bench waits for it): at the frame after the rows are in the document.
export function markDrawn() {
  requestAnimationFrame(() => performance.mark('stack-list-drawn'))
}
