import { Text } from 'react-native'
import type { ChatSummary } from '@/platform/api/contract/chats'
import { tickFor } from './tables'
import { C } from './theme'

export interface TickProps {
  seq: number
  chat: Pick<ChatSummary, 'kind' | 'peerDeliveredSeq' | 'peerReadSeq'>
  /** Drawn on an own bubble rather than on light ground. */
  onBubble?: boolean
}

/** The delivery tick of an own message: ✓ sent, ✓✓ delivered or read (read coloured). Nothing in channels. */
export function Tick({ seq, chat, onBubble = false }: TickProps) {
  if (chat.kind === 'channel') return null
  const state = tickFor(seq, chat.peerDeliveredSeq, chat.peerReadSeq)
  const color = state === 'read' ? (onBubble ? C.bubbleOwnAccent : C.primary) : onBubble ? C.bubbleOwnMuted : C.muted
  return (
    <Text role="img" aria-label={state} style={{ fontSize: 12, fontWeight: '700', color }}>
      {state === 'sent' ? '✓' : '✓✓'}
    </Text>
  )
}
