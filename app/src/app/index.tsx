import { Chats } from '../screens/chats/Chats'
import { PickChat } from '../screens/chats/PickChat'
import { useApp } from '../state/context'
import { useWideLayout } from '../state/navigation'

/** Beside the list pane the chat picker; alone, the chat list itself. */
export default function IndexRoute() {
  const app = useApp()
  const wide = useWideLayout()
  if (wide) return <PickChat t={app.t} lang={app.lang} mlsOn={app.mls !== null} />
  return <Chats />
}
