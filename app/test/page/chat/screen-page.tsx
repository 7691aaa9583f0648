// Test page: the app state with the page's own pieces and the conversation screen, opened on the chat
// the test names. Plain Chromium has no desktop shell, so MLS stays off here.
import { useState } from 'react'
import { createRoot } from 'react-dom/client'
import { Text, View } from 'react-native'
import Chat from '@/screens/chat/Chat'
import '@/screens/chat'
import { AppProvider, useApp } from '@/state/context'

type Win = { __app: unknown; __openChat: (id: string | null) => void }

function Root() {
  const app = useApp()
  const [chatId, setChatId] = useState<string | null>(null)
  ;(window as unknown as Win).__app = app
  ;(window as unknown as Win).__openChat = setChatId
  return (
    <View style={{ height: '100vh' as unknown as number }}>
      {chatId ? <Chat chatId={chatId} /> : <Text testID="idle">{app.token ? 'signed in' : 'signed out'}</Text>}
    </View>
  )
}

createRoot(document.getElementById('root')!).render(
  <AppProvider>
    <Root />
  </AppProvider>,
)
