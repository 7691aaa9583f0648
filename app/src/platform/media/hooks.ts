// React hooks over the in-memory media sources: a view that shows an attachment (or a file outside
// messages) holds one source, which loads when asked and revokes its object URL when the view changes
// inputs or goes away.

import { useEffect, useMemo, useSyncExternalStore } from 'react'

import { fetchFile } from './access'
import { createMediaSource, type SourceState } from './source'
import type { FileApi, MessageAttachment } from './types'

function useSource(api: FileApi, fileId: string | null | undefined, expired: boolean, load: boolean): SourceState {
  // The controller starts idle (nothing fetched during render); the effect below hands it its inputs.
  const controller = useMemo(
    () => createMediaSource((id) => fetchFile(api, id), { fileId: null, expired, load: false }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- A new Api means a new source; the inputs are applied by the effect
    [api],
  )
  useEffect(() => () => controller.dispose(), [controller])
  useEffect(() => {
    controller.set({ fileId, expired, load })
  }, [controller, fileId, expired, load])
  return useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot)
}

/** The source of an attachment shown on screen: {source, expired}. */
export function useMediaSource(api: FileApi, attachment: MessageAttachment, load = true): SourceState {
  return useSource(api, attachment.fileId, Boolean(attachment.expired), load)
}

/** An in-memory copy of a file outside messages (moderation evidence): {uri} once fetched, else null. */
export function useAuthedSource(api: FileApi, fileId: string | null | undefined, enabled = true): { uri: string } | null {
  const state = useSource(api, fileId, false, enabled)
  return state.source ? { uri: state.source.uri } : null
}
