// Test page: the app state with the page's own pieces (no desktop shell, so no MLS device) and the
// new-chat, members, invite and story screens, one at a time as the test asks. The router is the
// test stand-in that records where a screen went.
import { useState } from 'react'
import { createRoot } from 'react-dom/client'
import { Text, View } from 'react-native'
import FindFriends from '@/screens/invites/FindFriends'
import { ChatInviteRoute, OrgInviteRoute } from '@/screens/invites/InviteRoute'
import InvitePanel from '@/screens/invites/InvitePanel'
import Members from '@/screens/members/Members'
import NewChat from '@/screens/newchat/NewChat'
import StoriesStrip from '@/screens/stories/StoriesStrip'
import StoryNew from '@/screens/stories/StoryNew'
import StoryPrivacy from '@/screens/stories/StoryPrivacy'
import StoryViewer from '@/screens/stories/StoryViewer'
import { AppProvider, useApp } from '@/state/context'
import type { AppDeps } from '@/state/store'
import type { MlsChats } from '@/platform/mls/chat-engine'
import { pageDeps } from '@/state/page-deps'

type Shown = { name: string; props: Record<string, unknown>; n: number }
const w = window as unknown as { __show(name: string, props?: Record<string, unknown>): void; __app: unknown; __shown: string }

/** With a stand-in desktop shell the page's own MLS start runs against it; without one there is no MLS. */
function deps(): AppDeps<MlsChats> {
  return (window as unknown as { __WEBSHELL_IPC__?: unknown }).__WEBSHELL_IPC__ ? pageDeps() : { ...pageDeps(), startMls: async () => null }
}

function Screens() {
  const app = useApp()
  w.__app = app
  const [shown, setShown] = useState<Shown>({ name: 'none', props: {}, n: 0 })
  // Every call mounts the screen afresh, as a navigation would.
  w.__show = (name, props = {}) => setShown((old) => ({ name, props, n: old.n + 1 }))
  w.__shown = shown.name
  const p = shown.props as Record<string, string>
  const back = () => (window as unknown as { __router: string[] }).__router.push('back')
  let screen = null
  switch (shown.name) {
    case 'new':
      screen = <NewChat />
      break
    case 'members':
      screen = <Members chatId={p.chatId!} />
      break
    case 'invite-panel':
      screen = <InvitePanel chat={{ id: p.chatId!, title: p.title! }} />
      break
    case 'j':
      screen = <ChatInviteRoute token={p.token} />
      break
    case 'o':
      screen = <OrgInviteRoute token={p.token} />
      break
    case 'find-friends':
      screen = <FindFriends back={back} />
      break
    case 'strip':
      screen = <StoriesStrip />
      break
    case 'story-new':
      screen = <StoryNew />
      break
    case 'story-privacy':
      screen = <StoryPrivacy back={back} />
      break
    // The composer with the privacy screen pushed over it, both mounted as in the stack.
    case 'story-stack':
      screen = (
        <View style={{ flex: 1 }}>
          <StoryNew />
          <View style={{ position: 'absolute', top: 0, left: 0, right: 0, bottom: 0 }} testID="stack-top">
            <StoryPrivacy back={back} />
          </View>
        </View>
      )
      break
    case 'story':
      screen = <StoryViewer ownerId={p.ownerId!} />
      break
  }
  return (
    <View style={{ flex: 1 }}>
      <Text testID="session" style={{ display: 'none' }}>
        {JSON.stringify({ signedIn: app.token !== null, pendingInvite: app.pendingInvite, chats: app.chats.map((c) => c.id) })}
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
