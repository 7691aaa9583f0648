// A call-log message in the conversation: the call's icon and what became of it. The desktop has no
// one-to-one calls, so there is no call-back link here.
import { Text, View } from 'react-native'
import type { StringKey } from '@/shared/texts'
import type { BubbleInk } from '@/platform/ui'
import { callLogText } from '@/features/chats/preview'
import type { ChatItem } from '@/features/chat/rows'

export interface CallLogBubbleProps {
  m: Pick<ChatItem, 'kind' | 'meta'>
  /** The user placed the call. */
  mine: boolean
  ink: BubbleInk
  t: (key: StringKey, vars?: Record<string, string | number>) => string
}

/** Nothing unless the message is a well-formed call log. */
export function CallLogBubble({ m, mine, ink, t }: CallLogBubbleProps) {
  const line = callLogText(m as Parameters<typeof callLogText>[0], mine, t as Parameters<typeof callLogText>[2])
  if (!line) return null
  return (
    <View testID="call-log" style={{ flexDirection: 'row', alignItems: 'center', gap: 8 }}>
      <Text style={{ fontSize: 22 }}>{line.icon}</Text>
      <Text style={{ fontWeight: '700', color: line.missed ? ink.danger : ink.text }}>{line.text}</Text>
    </View>
  )
}
