// The sheets of rows on their way and of forwarding: a failed row (retry or discard), a file that is
// uploading (its progress, stop it) and the chats to forward a message to.
import { useEffect, useMemo } from 'react'
import { View } from 'react-native'
import { failedRowOf } from '@/features/chat/actions'
import { useChat } from '@/features/chat/ChatProvider'
import { forwardTargets, mlsForwardTargets } from '@/features/chat/menus'
import type { OpenSheet } from '@/features/chat/use-chat-ui'
import type { ChatSummary } from '@/platform/api/contract/chats'
import { Sheet, bubbleInk } from '@/platform/ui'
import { PendingFile } from './Attachment'
import { isViral } from '@/features/moderation/limits'
import { isolate } from '@/shared/texts/bidi'

/** The chats a message of this chat can be forwarded to. */
export function useForwardTargets(): ChatSummary[] {
  const { app, chat, chatId } = useChat()
  const chats = app.chats
  return useMemo(() => (chat.mls ? mlsForwardTargets(chats, chatId) : forwardTargets(chats, chatId)), [chat.mls, chats, chatId])
}

export function OutboxSheets({ open, targets, close }: { open: Exclude<OpenSheet, null>; targets: readonly ChatSummary[]; close(): void }) {
  const { app, ui, actions } = useChat()
  const { t } = app
  // The uploading sheet goes away once its file has been sent, dropped or has failed.
  const uploadingId = open.sheet === 'uploading' ? open.row.clientId : null
  const stillUploading = uploadingId !== null && app.pending.some((i) => i.clientId === uploadingId && i.failed === undefined)
  const { setOpen } = ui
  useEffect(() => {
    if (uploadingId !== null && !stillUploading) setOpen((o) => (o?.sheet === 'uploading' ? null : o))
  }, [uploadingId, stillUploading, setOpen])

  if (open.sheet === 'failed') {
    const clientId = open.row.clientId ?? ''
    // A send that can never succeed here (end-to-end media) is only discarded.
    const canRetry = failedRowOf(open.row.failedWhy).canRetry
    return (
      <Sheet
        visible
        onClose={close}
        cancelLabel={t('cancel')}
        actions={[
          ...(canRetry ? [{ id: 'failed-retry', label: t('retry'), onPress: () => actions.retry(clientId) }] : []),
          { id: 'failed-discard', label: t('discard'), danger: true, onPress: () => actions.drop(clientId) },
        ]}
      />
    )
  }
  if (open.sheet === 'uploading') {
    const { row } = open
    const clientId = row.clientId ?? ''
    return (
      <Sheet
        visible
        onClose={close}
        title={t('uploading')}
        cancelLabel={t('close')}
        actions={[{ id: 'uploading-cancel', label: t('cancel'), danger: true, onPress: () => actions.drop(clientId) }]}
      >
        <View testID="uploading-sheet" style={{ padding: 10, alignItems: 'center' }}>
          <PendingFile
            kind={row.attachment?.kind ?? 'file'}
            name={row.attachment?.name ?? ''}
            progress={app.uploadProgress[clientId] ?? 0}
            ink={bubbleInk(false)}
          />
        </View>
      </Sheet>
    )
  }
  if (open.sheet === 'forward') {
    const row = open.row
    return (
      <Sheet
        visible
        onClose={close}
        title={t('forwardTo')}
        note={isViral(row.forwards) ? t('forwardViralNote') : targets.length === 0 ? t('noForwardTargets') : null}
        cancelLabel={t('cancel')}
        actions={targets.map((c) => ({
          id: `fwd-${c.id}`,
          label: isolate(c.title),
          onPress: () => void actions.forwardTo(row, c.id),
        }))}
      />
    )
  }
  return null
}
