// The server's name search: a text matches a query when it holds the query once both are folded the
// way the page folds them, so that the spellings people mix up find each other.
import { foldForSearch } from '../../app/src/shared/lib/search.ts'

/** Whether the text holds the query once both are folded; an empty query matches everything. */
export function matchesSearch(text: string, query: string): boolean {
  const q = foldForSearch(query)
  return q === '' || foldForSearch(text).includes(q)
}
