// The conversation screen: one chat's provider (its data, state and actions, afresh for each chat:
// it is keyed by chat id) around the header, the rows, the composer area and the sheets.
import { useState } from 'react'
import { View } from 'react-native'
import { ChatProvider } from '@/features/chat/ChatProvider'
import { C } from '@/platform/ui'
import { ChatFooter } from './ChatFooter'
import { ChatHeader } from './ChatHeader'
import { ChatMessages } from './ChatMessages'
import { ChatSheets } from './ChatSheets'
import { CommerceSheets } from '@/screens/business/CommerceSheets'
import { BotSheets } from '@/screens/bots/BotSheets'

export interface ChatProps {
  chatId: string
}

export default function Chat({ chatId }: ChatProps) {
  // Typing goes on in the next chat when the chat changes with the composer's field focused.
  const [focusCarry] = useState(() => ({ focused: false }))
  return (
    <ChatProvider key={chatId} chatId={chatId}>
      <View style={{ flex: 1, backgroundColor: C.background }} testID="chat-screen">
        <ChatHeader />
        <ChatMessages />
        <ChatFooter focusCarry={focusCarry} />
        <ChatSheets />
        <CommerceSheets />
        <BotSheets />
      </View>
    </ChatProvider>
  )
}
