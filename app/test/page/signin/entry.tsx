// Test page: the signed-out and signed-in screens of sign-in, linking and settings under the real app
// state, against the test server. Signed out, every path shows Login unless it is "/link-device";
// signed in, "/settings" and "/link" show their screens and anything else a probe of the chat list.
import { createRoot } from 'react-dom/client'
import { Text, View } from 'react-native'
import { AppProvider, useApp } from '@/state'
import type { AppDeps } from '@/state/store'
import type { MlsChats } from '@/platform/mls/chat-engine'
import { pageDeps } from '@/state/page-deps'
import LinkApprove from '@/screens/link-approve/LinkApprove'
import LinkDevice from '@/screens/link-device/LinkDevice'
import Login from '@/screens/login/Login'
import SafetyNumber from '@/screens/safety-number/SafetyNumber'
import Settings from '@/screens/settings/Settings'
import { usePath } from './router'

function ChatsProbe() {
  const app = useApp()
  return (
    <View>
      <Text testID="chats">{JSON.stringify(app.chats.map((c) => c.title))}</Text>
      <Text testID="me">{JSON.stringify(app.me)}</Text>
    </View>
  )
}

function Screens() {
  const app = useApp()
  ;(window as unknown as { __app: typeof app }).__app = app
  const path = usePath()
  if (app.token === null) return path === '/link-device' ? <LinkDevice /> : <Login />
  if (path === '/settings') return <Settings />
  if (path === '/link') return <LinkApprove />
  if (path.startsWith('/safety/')) return <SafetyNumber chatId={decodeURIComponent(path.slice('/safety/'.length))} />
  return <ChatsProbe />
}

const deps = (): AppDeps<MlsChats> => ({ ...pageDeps(), startMls: async () => null })

createRoot(document.getElementById('root')!).render(
  <AppProvider deps={deps}>
    <Screens />
  </AppProvider>,
)
