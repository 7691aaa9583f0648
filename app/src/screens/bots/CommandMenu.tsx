// The slash commands of the chat's bots that match what is being typed ("/st", "/st@wea"), above the
// composer. Picking one writes it into the composer, followed by a blank.
import { Pressable, Text, View } from 'react-native'
import type { ChatBotInfo } from '@/platform/api/contract/bots'
import { commandDescription } from '@/features/bots/bots'
import { matchingCommands } from '@/features/chat/links'
import { C } from '@/platform/ui'

export interface CommandMenuProps {
  bots: readonly ChatBotInfo[]
  /** The composer's text. */
  typed: string
  lang: string
  rtl: boolean
  onPick(text: string): void
}

export function CommandMenu({ bots, typed, lang, rtl, onPick }: CommandMenuProps) {
  const pairs = matchingCommands(bots, typed)
  if (pairs.length === 0) return null
  const named = bots.length > 1
  return (
    <View testID="command-list" style={{ backgroundColor: C.surface, borderTopWidth: 1, borderTopColor: C.line }}>
      {pairs.map(({ bot, command }) => {
        const text = `/${command.command}${named ? `@${bot.handle}` : ''}`
        return (
          <Pressable
            key={`${bot.id}/${command.command}`}
            role="button"
            onPress={() => onPick(`${text} `)}
            testID={`command-${command.command}`}
            style={{ paddingHorizontal: 12, paddingVertical: 8, borderBottomWidth: 1, borderBottomColor: C.line }}
          >
            <Text style={{ color: C.primary, fontWeight: '700', writingDirection: 'ltr', textAlign: rtl ? 'right' : 'left' }}>{text}</Text>
            <Text numberOfLines={1} style={{ color: C.muted, fontSize: 13, textAlign: rtl ? 'right' : 'left' }}>
              {commandDescription(command, lang)}
            </Text>
          </Pressable>
        )
      })}
    </View>
  )
}
