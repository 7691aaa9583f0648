// Benchmark page: the conversation screen over the page's own state, signed in against the test
// server, with two extra chats whose contents are made up here: a plain chat of 10,000 messages and
// an MLS chat whose engine answers 200 entries (one undecryptable every 50, one without the server's
// proof of its sender).
import { useState } from 'react'
import { createRoot } from 'react-dom/client'
import { Text, View } from 'react-native'
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { Message } from '@/platform/api/contract/messages'
import Chat from '@/screens/chat/Chat'
import { AppProvider, useApp } from '@/state/context'
import type { ChatEngine } from '@/state/engine-and-uploads'
import type { AppDeps } from '@/state/store'
import type { MlsChats } from '@/platform/mls/chat-engine'
import { pageDeps } from '@/state/page-deps'

const day = 86_400_000
const start = Date.now() - 200 * day
const words = ['مرحبا', 'hello', 'كيف حالك', 'see you tomorrow', 'شكرا جزيلا', 'ok 👍']

function deps(): AppDeps<MlsChats> {
  const base = pageDeps()
  const call = base.api.call.bind(base.api)
  let me = ''
  const bench = (id: string, mls: boolean): ChatSummary => ({
    id,
    kind: 'direct',
    title: mls ? 'MLS bench' : 'Plain bench',
    mls,
    secret: false,
    role: 'member',
    unread: 0,
    notifyMutedUntil: null,
    peerDeliveredSeq: 9_990,
    peerReadSeq: 9_900,
  })

  const plainMessages = () =>
    Array.from({ length: 10_000 }, (_, i): Message => ({
      id: `m${i}`,
      chatId: 'bench-plain',
      seq: i + 1,
      senderId: i % 3 ? 'peer' : me,
      senderName: 'Peer',
      clientId: `k${i}`,
      kind: 'text',
      body: `${words[i % words.length]} ${i}`,
      meta: null,
      forwards: 0,
      deletedAt: null,
      editedAt: null,
      createdAt: new Date(start + i * ((200 * day) / 10_000)).toISOString(),
    }))
  // The answer comes the way the server's does: in a later task, as text parsed by the client. With
  // `window.__benchBuilt` set, the 10,000 objects are built on the spot inside the call instead (a
  // cost no real opening pays, kept to compare figures with earlier runs).
  let body: string | null = null
  // The server's chat list gains the two bench chats; the plain one's messages and both chats'
  // read receipts are answered here.
  base.api.call = (async (...args: Parameters<typeof call>) => {
    const [method, p] = args
    if (method === 'GET' && p === '/chats')
      return [...((await call(...args)) as ChatSummary[]), bench('bench-plain', false), bench('bench-mls', true)]
    if (method === 'GET' && p.startsWith('/chats/bench-plain/messages')) {
      if ((window as unknown as { __benchBuilt?: boolean }).__benchBuilt) return plainMessages()
      body ??= JSON.stringify(plainMessages())
      await new Promise((resolve) => setTimeout(resolve, 0))
      return JSON.parse(body) as Message[]
    }
    if (method === 'POST' && /^\/chats\/bench-[^/]*\/read$/.test(p)) return {}
    return call(...args)
  }) as typeof call
  const engine: ChatEngine = {
    deviceId: 'bench',
    device: { release() {} },
    subscribe: () => () => {},
    sync: async () => {},
    refresh: async () => {},
    readThrough: async () => 0,
    receiptDelayMs: () => 0,
    // The engine status a test sets on the page; ready otherwise.
    ...({ status: () => (window as unknown as { __mlsStatus?: string }).__mlsStatus ?? 'ready' } as object),
    history: async () =>
      Array.from({ length: 200 }, (_, i) => ({
        seq: i + 1,
        sentAt: start + i * day,
        senderId: i % 2 ? 'peer' : me,
        mine: i % 2 === 0,
        ...(i === 3 ? { certified: false, uncertifiedSealed: true } : {}),
        ...(i % 50 === 7 ? { kind: 'undecryptable' as const } : { kind: 'text' as const, text: `${words[i % words.length]} ${i}` }),
      })),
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
  return {
    ...base,
    startMls: async (_api, userId) => {
      me = userId
      // The stand-in has only the members this page drives.
      return { chats: engine as unknown as MlsChats, device: {} }
    },
    wipeMls: async () => {},
  }
}

function Root() {
  const app = useApp()
  const [chatId, setChatId] = useState<string | null>(null)
  ;(window as unknown as Record<string, unknown>).__app = app
  ;(window as unknown as Record<string, unknown>).__openChat = setChatId
  return (
    <View style={{ height: '100vh' as unknown as number }}>
      {chatId ? <Chat chatId={chatId} /> : <Text testID="idle">{app.token ? 'signed in' : 'signed out'}</Text>}
    </View>
  )
}

createRoot(document.getElementById('root')!).render(
  <AppProvider deps={deps}>
    <Root />
  </AppProvider>,
)
