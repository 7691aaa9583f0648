// Attachments of messages as the conversation shows them: their in-memory source (fetched with the
// session's token), opening a file, both through the app's API client, and the note that tells where
// an opened file went.
import { useCallback, useEffect, useState } from 'react'
import type { MessageAttachment } from '@/api/contract'
import { isDesktop } from '@/desktop/bridge'
import { forwardName, openAttachment, useMediaSource } from '@/media'
import { SAVE_NOTE_MS, saveNotes, type SaveNote } from '@/media/save-notes'
import { useActions } from '@/state/hooks'

/** The attachment's source once fetched (`load` false waits); expired when the server no longer has it. */
export function useAttachmentSource(attachment: MessageAttachment, load = true) {
  return useMediaSource(useActions().api, attachment, load)
}

/**
 * Opens (downloads) an attachment's file. In the desktop window the shell's save dialog follows and
 * the shell tells how it ended; a browser only says that the download began.
 */
export function useOpenAttachment(): (attachment: MessageAttachment) => Promise<void> {
  const { api } = useActions()
  return useCallback(
    async (attachment: MessageAttachment) => {
      await openAttachment(api, null, attachment)
      if (!isDesktop) saveNotes.publish({ result: 'started', name: forwardName(attachment) })
    },
    [api],
  )
}

/** The latest note of a file opened for saving, for SAVE_NOTE_MS after it came. */
export function useSaveNote(): SaveNote | null {
  const [note, setNote] = useState<SaveNote | null>(null)
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined
    const end = saveNotes.subscribe((next) => {
      clearTimeout(timer)
      setNote(next)
      timer = setTimeout(() => setNote(null), SAVE_NOTE_MS)
    })
    return () => {
      end()
      clearTimeout(timer)
    }
  }, [])
  return note
}
