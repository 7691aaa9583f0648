// Attachments of messages as the conversation shows them: their in-memory source (fetched with the
// session's token) and opening a file, both through the app's API client.
import { useCallback } from 'react'
import type { MessageAttachment } from '@/platform/api/contract/messages'
import { openAttachment, useMediaSource } from '@/platform/media'
import { useActions } from '@/state/hooks'

/** The attachment's source once fetched (`load` false waits); expired when the server no longer has it. */
export function useAttachmentSource(attachment: MessageAttachment, load = true) {
  return useMediaSource(useActions().api, attachment, load)
}

/** Opens (downloads) an attachment's file. */
export function useOpenAttachment(): (attachment: MessageAttachment) => Promise<void> {
  const { api } = useActions()
  return useCallback((attachment: MessageAttachment) => openAttachment(api, null, attachment), [api])
}
