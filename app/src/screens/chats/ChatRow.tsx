import { memo } from 'react'
import { Pressable, StyleSheet, Text, View, type GestureResponderEvent, type PointerEvent } from 'react-native'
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

/** A pointer that moves further than this between press and release is dragging, not pressing. */
const PRESS_SLOP_PX = 10

/** What the page reads of a pointer event: the browser's own event behind the view's. */
interface PointerFacts {
  pointerId: number
  button: number
  clientX: number
  clientY: number
}

const factsOf = (e: PointerEvent) => e.nativeEvent as unknown as PointerFacts

/**
 * The row a pointer went down on, until it comes up. The list reorders under a still pointer (a
 * message moves its chat to the top), and whichever row is under the pointer when the button comes
 * up is not always the one that was pressed: the release, on any row, acts on the pressed one. One
 * pointer at a time presses rows.
 */
let pressed: { pointerId: number; x: number; y: number; open: () => void } | null = null

/**
 * The row's press handlers: the pointer's press is taken when it goes down and acted on when it comes
 * up on a row of the list, unless it was dragged away meanwhile (selecting, scrolling). The browser's
 * click that follows is not used, since it lands on the row under the pointer, or on none. Keys
 * (Enter, Space) press the row as any button.
 */
function pressHandlers(open: () => void) {
  return {
    onPointerDown: (e: PointerEvent) => {
      const p = factsOf(e)
      pressed = p.button === 0 ? { pointerId: p.pointerId, x: p.clientX, y: p.clientY, open } : null
    },
    onPointerUp: (e: PointerEvent) => {
      const p = factsOf(e)
      const start = pressed
      pressed = null
      if (!start || start.pointerId !== p.pointerId) return
      if (Math.hypot(p.clientX - start.x, p.clientY - start.y) > PRESS_SLOP_PX) return
      start.open()
    },
    onPointerCancel: () => {
      pressed = null
    },
    // A pointer's click (detail: the count of clicks, at least 1) was acted on when the pointer came
    // up; a key's press comes as a click of no count, or as the key event itself.
    onPress: (e: GestureResponderEvent) => {
      const event = ((e as { nativeEvent?: unknown }).nativeEvent ?? e) as { type?: unknown; detail?: unknown }
      if (event.type === 'click' && typeof event.detail === 'number' && event.detail > 0) return
      open()
    },
  }
}

function ChatRowView({ chat, preview, mine, selected, now, t, onOpen }: ChatRowProps) {
  const last = chat.lastMessage
  // A title with nothing to draw shows the peer's number, else "?".
  const title = nameOrFallback(chat.title, chat.peer?.phone)
  const press = pressHandlers(() => onOpen(chat.id))
  return (
    <Pressable
      role="button"
      testID={`chat-row-${chat.id}`}
      aria-selected={selected}
      {...press}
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
