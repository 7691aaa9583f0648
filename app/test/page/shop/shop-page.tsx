// Test page: the app state with the page's own pieces and one of the conversation, the bots screen
// and the shop settings screen, as the test asks. Plain Chromium has no desktop shell, so MLS stays
// off here; the router is the test stand-in that records where a screen went.
import { useState } from 'react'
import { createRoot } from 'react-dom/client'
import { Text, View } from 'react-native'
import Bots from '@/screens/bots/Bots'
import BusinessTools from '@/screens/business/BusinessTools'
import Chat from '@/screens/chat/Chat'
import '@/screens/chat'
import { AppProvider, useApp } from '@/state/context'

type Shown = { name: string; props: Record<string, string>; n: number }
type Win = { __app: unknown; __openChat(id: string | null): void; __show(name: string, props?: Record<string, string>): void }

function Root() {
  const app = useApp()
  const [shown, setShown] = useState<Shown>({ name: 'none', props: {}, n: 0 })
  const w = window as unknown as Win
  w.__app = app
  // Every call mounts the screen afresh, as a navigation would.
  w.__show = (name, props = {}) => setShown((old) => ({ name, props, n: old.n + 1 }))
  w.__openChat = (id) => w.__show(id ? 'chat' : 'none', id ? { chatId: id } : {})
  const p = shown.props
  let screen = <Text testID="idle">{app.token ? 'signed in' : 'signed out'}</Text>
  if (shown.name === 'chat') screen = <Chat chatId={p.chatId!} />
  if (shown.name === 'bots') screen = <Bots />
  if (shown.name === 'business') screen = <BusinessTools orgId={p.orgId!} />
  return (
    <View key={shown.n} style={{ height: '100vh' as unknown as number }}>
      {screen}
    </View>
  )
}

createRoot(document.getElementById('root')!).render(
  <AppProvider>
    <Root />
  </AppProvider>,
)
