// The conversation screen's lazily loaded entry: the route renders `ChatScreen` inside `LazyRoute`,
// and `loadChat` fetches its code ahead of use (the route file names it).
import { lazyScreen } from '@/screens/root/lazy'
import type { ChatProps } from './Chat'

export type { ChatProps }

export const ChatScreen = lazyScreen<ChatProps>(() => import('./Chat'))
