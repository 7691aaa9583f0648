// The conversation's rows, newest at the bottom: day lines and message bubbles (imported lines are
// not drawn here).
import { useCallback, useMemo } from 'react'
import { useChat } from '@/features/chat/ChatProvider'
import { isImportedRow, type ChatItem } from '@/features/chat/rows'
import type { DrawnRow } from '@/features/chat/use-chat-rows'
import type { DayRow } from '@/features/chat/rows'
import { MessageList } from './MessageList'
import { ImportedRow } from '@/screens/import/ImportedRows'
import { DayLine, MessageRow, type RowEnv } from './Row'

const isDay = (r: DrawnRow): r is DayRow => 'day' in r && !('imported' in r)

export function ChatMessages() {
  const { app, chat, userId, shown, sealed, reads, ui, imported, commerce, bots } = useChat()
  const { t, lang } = app
  const { setOpen } = ui
  const onSeen = useCallback((seq: number) => setOpen({ sheet: 'notSeen', seq }), [setOpen])
  const onPress = useCallback(
    (row: ChatItem) => {
      if (row.local === 'failed') setOpen({ sheet: 'failed', row })
      // A file on its way can be looked at and stopped while it uploads.
      else if (row.local === 'waiting' && row.attachment && row.clientId) setOpen({ sheet: 'uploading', row })
    },
    [setOpen],
  )
  const onLongPress = useCallback(
    (row: ChatItem) => {
      if (!row.local && !row.deletedAt) setOpen({ sheet: 'message', row })
    },
    [setOpen],
  )
  const env: RowEnv = useMemo(
    () => ({
      t,
      userId,
      chat,
      lang,
      progress: app.uploadProgress,
      sealed,
      onPress,
      onLongPress,
      counts: reads.counts,
      onSeen,
      cards: commerce.cards,
      buttons: bots.buttons,
    }),
    [t, userId, chat, lang, app.uploadProgress, sealed, onPress, onLongPress, reads.counts, onSeen, commerce.cards, bots.buttons],
  )
  const renderItem = useCallback(
    ({ item }: { item: DrawnRow }) => {
      if (isDay(item)) return <DayLine row={item} lang={lang} />
      if (isImportedRow(item)) return <ImportedRow row={item} onEarlier={imported.loadEarlier} />
      return <MessageRow row={item} env={env} />
    },
    [env, lang, imported.loadEarlier],
  )
  return <MessageList testID="message-list" rows={shown} renderItem={renderItem} />
}
