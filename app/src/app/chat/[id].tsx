import type { PendingProps } from '../../screens/pending/Pending'
import { LazyRoute, lazyScreen, registerChatScreen } from '../../state/lazy'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<PendingProps>(() => import('../../screens/pending/Pending'))
// Fetched ahead after sign-in, so that the first chat opens without a visible load.
registerChatScreen(Screen)

export default function ChatIdRoute() {
  return <LazyRoute screen={Screen} props={{ route: '/chat/[id]', back: '/' }} back="/" />
}
