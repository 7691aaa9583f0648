// Test page: the app state with the page's own pieces (no desktop shell, so no MLS device) and the
// moderation console, the limits, the transparency figures and the settings, one at a time as the
// test asks. The router is the test stand-in that records where a screen went.
import { useState } from 'react'
import { createRoot } from 'react-dom/client'
import { Text, View } from 'react-native'
import Admin from '@/screens/moderation/Admin'
import Limits from '@/screens/moderation/Limits'
import Transparency from '@/screens/moderation/Transparency'
import Settings from '@/screens/settings/Settings'
import { AppProvider, useApp } from '@/state/context'
import { pageDeps } from '@/state/page-deps'

const w = window as unknown as { __show(name: string): void; __app: unknown }

function Screens() {
  const app = useApp()
  w.__app = app
  const [shown, setShown] = useState({ name: 'none', n: 0 })
  // Every call mounts the screen afresh, as a navigation would.
  w.__show = (name) => setShown((old) => ({ name, n: old.n + 1 }))
  const screen =
    shown.name === 'admin' ? (
      <Admin />
    ) : shown.name === 'limits' ? (
      <Limits />
    ) : shown.name === 'transparency' ? (
      <Transparency />
    ) : shown.name === 'settings' ? (
      <Settings />
    ) : null
  return (
    <View style={{ flex: 1 }}>
      <Text testID="session" style={{ display: 'none' }}>
        {JSON.stringify({ signedIn: app.token !== null, role: app.me?.platformRole ?? null })}
      </Text>
      <View key={shown.n} style={{ flex: 1 }}>
        {screen}
      </View>
    </View>
  )
}

createRoot(document.getElementById('root')!).render(
  <AppProvider deps={() => ({ ...pageDeps(), startMls: async () => null })}>
    <Screens />
  </AppProvider>,
)
