// Test page: the app state with the page's own pieces (no desktop shell, so no MLS device) and the
// spaces screens, one at a time as the test asks. The router is the test stand-in that records where
// a screen went.
import { useState } from 'react'
import { createRoot } from 'react-dom/client'
import { Text, View } from 'react-native'
import ChannelVerify from '@/screens/spaces/ChannelVerify'
import Directory from '@/screens/spaces/Directory'
import Org from '@/screens/spaces/Org'
import Spaces from '@/screens/spaces/Spaces'
import VerifiedChannels from '@/screens/spaces/VerifiedChannels'
import { AppProvider, useApp } from '@/state/context'
import type { AppDeps } from '@/state/store'
import type { MlsChats } from '@/platform/mls/chat-engine'
import { pageDeps } from '@/state/page-deps'

type Shown = { name: string; props: Record<string, string>; n: number }
const w = window as unknown as { __show(name: string, props?: Record<string, string>): void; __app: unknown }

const deps = (): AppDeps<MlsChats> => ({ ...pageDeps(), startMls: async () => null })

function Screens() {
  const app = useApp()
  w.__app = app
  const [shown, setShown] = useState<Shown>({ name: 'none', props: {}, n: 0 })
  // Every call mounts the screen afresh, as a navigation would.
  w.__show = (name, props = {}) => setShown((old) => ({ name, props, n: old.n + 1 }))
  const p = shown.props
  let screen = null
  switch (shown.name) {
    case 'spaces':
      screen = <Spaces />
      break
    case 'org':
      screen = <Org orgId={p.orgId!} />
      break
    case 'directory':
      screen = <Directory />
      break
    case 'channels':
      screen = <VerifiedChannels />
      break
    case 'verify':
      screen = <ChannelVerify chatId={p.chatId!} />
      break
  }
  return (
    <View style={{ flex: 1 }}>
      <Text testID="session" style={{ display: 'none' }}>
        {JSON.stringify({ signedIn: app.token !== null, chats: app.chats.map((c) => c.id) })}
      </Text>
      <View key={shown.n} style={{ flex: 1 }}>
        {screen}
      </View>
    </View>
  )
}

createRoot(document.getElementById('root')!).render(
  <AppProvider deps={deps}>
    <Screens />
  </AppProvider>,
)
