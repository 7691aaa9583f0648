// Test page: the app state with the page's own pieces (outbox, uploads, the MLS chat engine over the
// stand-in desktop marker's vesket-core-host) and the desktop adapters as the root layout mounts them
// in the shell, with a probe that shows the state as JSON.
import { createRoot } from 'react-dom/client'
import { Text } from 'react-native'
import DesktopShell from '@/screens/desktop/DesktopShell'
import { AppProvider, useApp } from '@/state/context'

function Probe() {
  const app = useApp()
  ;(window as unknown as { __app: typeof app }).__app = app
  const shown = {
    signedIn: app.token !== null,
    online: app.online,
    mlsState: app.mlsState,
    chatListLoaded: app.chatListLoaded,
    chats: app.chats.map((c) => ({
      id: c.id,
      unread: c.unread,
      last: c.lastMessage?.seq ?? null,
      sender: c.lastMessage?.senderId ?? null,
    })),
  }
  return <Text testID="state">{JSON.stringify(shown)}</Text>
}

createRoot(document.getElementById('root')!).render(
  <AppProvider>
    <DesktopShell />
    <Probe />
  </AppProvider>,
)
