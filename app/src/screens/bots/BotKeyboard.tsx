// The buttons under a bot's message: one row per button row, the buttons sharing the row's width. A
// link button opens its link sheet; a callback button sends its data. While a button of the chat
// waits for its bot's answer every button is disabled, and the waiting one shows a spinner.
import { memo } from 'react'
import { ActivityIndicator, Pressable, Text, View } from 'react-native'
import type { BotButton } from '@/platform/api/contract/bots'
import { safeHost } from '@/features/chat/links'
import { C } from '@/platform/ui'

export interface BotKeyboardProps {
  rows: BotButton[][]
  messageId: string
  /** The data of this message's button that waits for its answer, or null. */
  waiting: string | null
  /** Some button of the chat waits: every button is disabled. */
  locked: boolean
  onData(messageId: string, data: string): void
  onUrl(url: string): void
}

function BotKeyboardImpl({ rows, messageId, waiting, locked, onData, onUrl }: BotKeyboardProps) {
  return (
    <View testID="bot-keyboard" style={{ gap: 6, marginTop: 4 }}>
      {rows.map((row, r) => (
        <View key={r} style={{ flexDirection: 'row', gap: 6 }}>
          {row.map((button, b) => {
            const link = 'url' in button
            const spinning = !link && waiting !== null && waiting === button.data
            return (
              <Pressable
                key={b}
                role={link ? 'link' : 'button'}
                disabled={locked}
                aria-disabled={locked}
                accessibilityHint={link ? (safeHost(button.url) ?? undefined) : undefined}
                onPress={() => (link ? onUrl(button.url) : onData(messageId, button.data))}
                testID={`bot-button-${r}-${b}`}
                style={{
                  flex: 1,
                  minHeight: 40,
                  borderRadius: 10,
                  borderWidth: 1,
                  borderColor: C.primary,
                  backgroundColor: C.surface,
                  alignItems: 'center',
                  justifyContent: 'center',
                  paddingHorizontal: 8,
                  opacity: locked && !spinning ? 0.6 : 1,
                }}
              >
                {spinning ? (
                  <ActivityIndicator size="small" color={C.primary} testID="bot-button-waiting" />
                ) : (
                  <Text numberOfLines={2} style={{ color: C.primary, fontWeight: '600', textAlign: 'center' }}>
                    {link ? `${button.text} ↗` : button.text}
                  </Text>
                )}
              </Pressable>
            )
          })}
        </View>
      ))}
    </View>
  )
}

export const BotKeyboard = memo(BotKeyboardImpl)
