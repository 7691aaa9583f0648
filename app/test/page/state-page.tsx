// Test page: the app state at the root of a page, with the desktop marker played by the test (its
// commands answered by vesket-core-host) and a probe that shows the state as JSON. The outbox, its
// senders and the uploads are the page's own; the engine is a stand-in that records its syncs.
import { createRoot } from 'react-dom/client'
import { Text } from 'react-native'
import { secureDel, secureGet, secureSet } from '@/platform/desktop/secure-storage'
import { startMls, type MlsEngine, type MlsEngineOptions } from '@/platform/mls/start'
import { AppProvider, useApp } from '@/state/context'
import type { ChatEngine } from '@/state/engine-and-uploads'
import type { AppDeps } from '@/state/store'
import type { MlsChats } from '@/platform/mls/chat-engine'
import { pageDeps } from '@/state/page-deps'

const synced: string[] = []
;(window as unknown as { __synced: string[] }).__synced = synced

/** An engine that starts like the real one's frame and records the syncs it is asked for. */
function standIn(options: MlsEngineOptions): ChatEngine & MlsEngine {
  const fail = async (): Promise<never> => {
    throw new Error('not used here')
  }
  return {
    deviceId: options.deviceId,
    device: options.device,
    start: async () => {},
    subscribe: () => () => {},
    sync: async (chatId) => void synced.push(chatId),
    refresh: async () => {},
    readThrough: (chatId) => options.device.handledThrough(chatId),
    receiptDelayMs: () => 0,
    history: async () => [],
    send: fail,
    sendSticker: fail,
    sendMedia: fail,
  }
}

let ids = 0
function deps(): AppDeps<MlsChats> {
  const base = pageDeps()
  const storage = { get: secureGet, set: secureSet, del: secureDel }
  return {
    ...base,
    startMls: async (api, userId, hooks) =>
      startMls(api, userId, hooks, null, { storage, createEngine: standIn as unknown as (options: MlsEngineOptions) => MlsChats }),
    newClientId: () => `page-${Date.now()}-${++ids}`,
  }
}

function Probe() {
  const app = useApp()
  ;(window as unknown as { __app: typeof app }).__app = app
  const shown = {
    signedIn: app.token !== null,
    userId: app.userId,
    online: app.online,
    mlsState: app.mlsState,
    chats: app.chats.map((c) => ({ id: c.id, mls: c.mls, unread: c.unread, last: c.lastMessage?.seq ?? null })),
    messages: Object.fromEntries(Object.entries(app.messages).map(([id, list]) => [id, list.map((m) => m.seq)])),
    pending: app.pending.length,
  }
  return <Text testID="state">{JSON.stringify(shown)}</Text>
}

createRoot(document.getElementById('root')!).render(
  <AppProvider deps={deps}>
    <Probe />
  </AppProvider>,
)
