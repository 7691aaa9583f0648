// Test page: the chat list over the page's own state, signed in against the test server, with one
// extra MLS chat whose engine is a stand-in: it answers the history a test sets and tells the state
// of a change when the test asks.
import { createRoot } from 'react-dom/client'
import { Text, View } from 'react-native'
import type { ChatSummary } from '@/platform/api/contract/chats'
import { Chats } from '@/screens/chats/Chats'
import { AppProvider, useApp } from '@/state/context'
import type { ChatEngine } from '@/state/engine-and-uploads'
import type { AppDeps } from '@/state/store'
import type { MlsChats } from '@/platform/mls/chat-engine'
import { pageDeps } from '@/state/page-deps'

type Win = { __app: unknown; __history: unknown[]; __changed(chatId: string): void }
const w = window as unknown as Win
w.__history = []

function deps(): AppDeps<MlsChats> {
  const base = pageDeps()
  const call = base.api.call.bind(base.api)
  const mlsChat: ChatSummary = {
    id: 'mls-chat',
    kind: 'direct',
    title: 'Sealed friend',
    mls: true,
    secret: false,
    role: 'member',
    unread: 0,
    notifyMutedUntil: null,
    // The server holds only ciphertext: the preview comes from the engine's history.
    lastMessage: {
      id: 'm1',
      chatId: 'mls-chat',
      seq: 2,
      senderId: 'peer',
      senderName: 'Sealed friend',
      clientId: 'c1',
      kind: 'mls',
      body: 'AAECAwQ=',
      meta: null,
      forwards: 0,
      deletedAt: null,
      editedAt: null,
      createdAt: new Date().toISOString(),
    },
  }
  // The chat list the server sends gains the MLS chat.
  base.api.call = async (...args: Parameters<typeof call>) => {
    const answer = await call(...args)
    return args[0] === 'GET' && args[1] === '/chats' ? [...(answer as ChatSummary[]), mlsChat] : answer
  }
  const listeners = new Set<(chatId: string) => void>()
  w.__changed = (chatId) => listeners.forEach((l) => l(chatId))
  const engine: ChatEngine = {
    deviceId: 'list-page',
    device: { release() {} },
    subscribe: (listener) => {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    sync: async () => {},
    refresh: async () => {},
    readThrough: async () => 0,
    receiptDelayMs: () => 0,
    history: async () => w.__history as never,
    send: async () => {
      throw new Error('not here')
    },
    sendSticker: async () => {
      throw new Error('not here')
    },
    sendMedia: async () => {
      throw new Error('not here')
    },
  }
  // The stand-in has only the members this page drives; the state and the list call no others.
  const standIn = engine as unknown as MlsChats
  return { ...base, startMls: async () => ({ chats: standIn, device: {} }), wipeMls: async () => {} }
}

function Root() {
  const app = useApp()
  w.__app = app
  return (
    <View style={{ height: '100vh' as unknown as number }}>
      <Text testID="idle">{app.token ? 'signed in' : 'signed out'}</Text>
      {app.token ? <Chats /> : null}
    </View>
  )
}

createRoot(document.getElementById('root')!).render(
  <AppProvider deps={deps}>
    <Root />
  </AppProvider>,
)
