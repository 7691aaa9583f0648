// Test page: the app state with the page's own pieces, its desktop commands answered by a
// vesket-core-host behind a stand-in desktop marker, and the import and conversation screens, one at
// a time as the test asks. The router is the test stand-in that records where a screen went.
import { useState } from 'react'
import { createRoot } from 'react-dom/client'
import { View } from 'react-native'
import Chat from '@/screens/chat/Chat'
import ImportWhatsApp from '@/screens/import/ImportWhatsApp'
import { AppProvider, useApp } from '@/state/context'
import { pageDeps } from '@/state/page-deps'

type Shown = { name: string; props: Record<string, string>; n: number }
const w = window as unknown as { __show(name: string, props?: Record<string, string>): void; __app: unknown }

function Screens() {
  w.__app = useApp()
  const [shown, setShown] = useState<Shown>({ name: 'none', props: {}, n: 0 })
  // Every call mounts the screen afresh, as a navigation would.
  w.__show = (name, props = {}) => setShown((old) => ({ name, props, n: old.n + 1 }))
  let screen = null
  if (shown.name === 'import') screen = <ImportWhatsApp chat={shown.props.chat ?? null} />
  if (shown.name === 'chat') screen = <Chat chatId={shown.props.chatId!} />
  return (
    <View key={shown.n} style={{ flex: 1 }} testID={`shown-${shown.name}`}>
      {screen}
    </View>
  )
}

createRoot(document.getElementById('root')!).render(
  <AppProvider deps={pageDeps}>
    <Screens />
  </AppProvider>,
)
