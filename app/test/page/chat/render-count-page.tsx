// Test page: the page's own app state with three of its real readers side by side (the chat list, the
// desktop frame and the conversation screen), each inside a React profiler that counts its commits.
// The uploads' part transfers are held here: a test moves an upload's progress when it asks, so one
// progress tick reaches the state exactly as a transfer's progress event would.
import { Profiler, useState, type ProfilerOnRenderCallback } from 'react'
import { createRoot } from 'react-dom/client'
import { Text, View } from 'react-native'
import DesktopShell from '@/screens/desktop/DesktopShell'
import Chat from '@/screens/chat/Chat'
import '@/screens/chat'
import { Chats } from '@/screens/chats/Chats'
import { AppProvider, useApp } from '@/state/context'
import type { MlsChats } from '@/platform/mls/chat-engine'
import type { AppDeps } from '@/state/store'
import { pageDeps, uploadsOf } from '@/state/page-deps'
import { PartFailed } from '@/platform/uploads/errors'
import type { UploadTransport } from '@/platform/uploads/manager'

type Win = {
  __app: unknown
  __renders: Record<string, number>
  __show(chatId: string): void
  __parts(): number
  __progress(sent: number): void
  __storiesAnswered: number
}
const w = window as unknown as Win

const renders: Record<string, number> = { list: 0, shell: 0, chat: 0 }
w.__renders = renders
const counted: ProfilerOnRenderCallback = (id) => {
  renders[id] = (renders[id] ?? 0) + 1
}

/** Part transfers that never finish on their own; the test reports their progress. */
const held: { onProgress?: (sent: number) => void }[] = []
const transport: UploadTransport = {
  put: (_url, _body, { signal, onProgress }) =>
    new Promise((_resolve, reject) => {
      held.push({ onProgress })
      signal?.addEventListener('abort', () => reject(new PartFailed(0, 'aborted')))
    }),
}
w.__parts = () => held.length
w.__progress = (sent) => held[0]?.onProgress?.(sent)

w.__storiesAnswered = 0

function deps(): AppDeps<MlsChats> {
  const base = pageDeps()
  // The story feed's answers are counted: the strip in the chat list draws again when one arrives.
  const call = base.api.call.bind(base.api)
  base.api.call = async (...args: Parameters<typeof call>) => {
    const answer = await call(...args)
    if (args[0] === 'GET' && args[1] === '/stories') w.__storiesAnswered++
    return answer
  }
  return { ...base, createUploads: uploadsOf({ transport }) }
}

/** Hands the state to the test; it draws nothing, so its own renders reach no other component. */
function Probe() {
  const app = useApp()
  w.__app = app
  return <Text testID="idle">{app.token ? 'signed in' : 'signed out'}</Text>
}

function Root() {
  const [chatId, setChatId] = useState<string | null>(null)
  w.__show = setChatId
  return (
    <View style={{ height: '100vh' as unknown as number, flexDirection: 'row' }}>
      <Probe />
      {chatId ? (
        <>
          <View style={{ width: 380 }}>
            <Profiler id="list" onRender={counted}>
              <Chats />
            </Profiler>
          </View>
          <Profiler id="shell" onRender={counted}>
            <DesktopShell />
          </Profiler>
          <View style={{ flex: 1 }}>
            <Profiler id="chat" onRender={counted}>
              <Chat chatId={chatId} />
            </Profiler>
          </View>
        </>
      ) : null}
    </View>
  )
}

createRoot(document.getElementById('root')!).render(
  <AppProvider deps={deps}>
    <Root />
  </AppProvider>,
)
