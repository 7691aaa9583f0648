import { memo } from 'react'
import { Pressable, StyleSheet, Text, View } from 'react-native'
import type { ChatSummary } from '@/platform/api/contract/chats'
import { fmtListTime } from '@/shared/lib/formats'
import { isMuted } from '@/platform/notifications/policy'
import { Avatar } from '@/platform/ui/Avatar'
import { Tick } from '@/platform/ui/Tick'
import { VerifiedMark } from '@/platform/ui/VerifiedMark'
import { C, s } from '@/platform/ui/theme'
import type { Translate } from '@/platform/ui/types'
import { isolate, nameOrFallback } from '@/shared/texts/bidi'

/** Every row has this height, so the list can place rows without measuring them. */
export const CHAT_ROW_HEIGHT = 65

export interface ChatRowProps {
  chat: ChatSummary
  /** The preview line's text (`previewText` of the last message). */
  preview: string
  /** The last message was sent by the signed-in user. */
  mine: boolean
  /** The chat open in the right pane of the wide layout. */
  selected: boolean
  /** The time that decides whether the chat is muted. */
  now: number
  t: Translate
  onOpen: (chatId: string) => void
}

function ChatRowView({ chat, preview, mine, selected, now, t, onOpen }: ChatRowProps) {
  const last = chat.lastMessage
  // A title with nothing to draw shows the peer's number, else "?".
  const title = nameOrFallback(chat.title, chat.peer?.phone)
  return (
    <Pressable
      role="button"
      testID={`chat-row-${chat.id}`}
      aria-selected={selected}
      onPress={() => onOpen(chat.id)}
      style={[s.row, styles.row, selected && styles.selected]}
    >
      <Avatar name={title} />
      <View style={styles.lines}>
        <View style={styles.nameLine}>
          {chat.secret || chat.mls ? <Text style={styles.small}>🔒</Text> : null}
          {chat.kind === 'channel' || chat.kind === 'group' ? (
            <Text style={styles.kind}>{chat.kind === 'channel' ? '📢' : '👥'}</Text>
          ) : null}
          {chat.peer?.bot ? (
            <Text role="img" aria-label={t('botLabel')}>
              🤖
            </Text>
          ) : null}
          <Text numberOfLines={1} style={styles.title}>
            {isolate(title)}
          </Text>
          {chat.peer?.verified ? <Text style={styles.peerVerified}>✔</Text> : null}
          {chat.verifyStatus === 'verified' ? <VerifiedMark t={t} size={12} /> : null}
          {isMuted(chat, now) ? <Text style={styles.muted}>🔕</Text> : null}
        </View>
        <View style={styles.previewLine}>
          {mine && last ? <Tick seq={last.seq} chat={chat} /> : null}
          <Text numberOfLines={1} style={[s.muted, styles.shrink]}>
            {preview}
          </Text>
        </View>
      </View>
      <View style={styles.side}>
        {last ? <Text style={s.muted}>{fmtListTime(last.createdAt)}</Text> : null}
        {chat.unread > 0 ? (
          <View testID="unread" style={styles.unread}>
            <Text style={styles.unreadText}>{chat.unread}</Text>
          </View>
        ) : null}
      </View>
    </Pressable>
  )
}

/** One chat of the list: avatar, name line, preview line, time and unread counter. */
export const ChatRow = memo(ChatRowView)

const styles = StyleSheet.create({
  row: { height: CHAT_ROW_HEIGHT },
  selected: { backgroundColor: C.line },
  lines: { flex: 1, minWidth: 0, marginHorizontal: 12 },
  nameLine: { flexDirection: 'row', alignItems: 'center', gap: 4, minWidth: 0 },
  small: { fontSize: 12 },
  kind: { fontSize: 12, color: C.accentText },
  title: { fontSize: 16, fontWeight: '700', color: C.text, flexShrink: 1 },
  peerVerified: { color: C.primary },
  muted: { color: C.muted },
  previewLine: { flexDirection: 'row', alignItems: 'center', gap: 4, minWidth: 0, marginTop: 2 },
  shrink: { flexShrink: 1 },
  side: { alignItems: 'flex-end', gap: 4, flexShrink: 0 },
  unread: { backgroundColor: C.accent, borderRadius: 10, minWidth: 20, paddingHorizontal: 6, alignItems: 'center' },
  unreadText: { fontSize: 12, fontWeight: '700', color: C.onAccent },
})
