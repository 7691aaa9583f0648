// The documents that spaces and channels send for verification, as the console's verification tab
// shows them: an image drawn from the file fetched with the session's token, and a document opened
// (or downloaded) by its link or its bytes, both through the app's API client.
import { useCallback } from 'react'
import type { ModerationResource } from '@/platform/api/resources/moderation'
import { fetchFile } from '@/platform/media/access'
import { useAuthedSource } from '@/platform/media/hooks'
import { useActions } from '@/state/hooks'
import { browserDocumentDeps, openDocument } from './documents'

/** A document's image once fetched; null before. */
export function useDocumentImage(fileId: string): { uri: string } | null {
  return useAuthedSource(useActions().api, fileId)
}

/** Opens a document in the browser when it is safe to show, else downloads it; answers which it did. */
export function useOpenDocument(
  moderation: Pick<ModerationResource, 'fileLink'>,
): (fileId: string) => Promise<'link' | 'open' | 'download'> {
  const { api } = useActions()
  return useCallback(
    (fileId: string) =>
      openDocument(fileId, { fileLink: moderation.fileLink, fetchFile: (id) => fetchFile(api, id), ...browserDocumentDeps() }),
    [api, moderation],
  )
}
