// Test page: the app state with the page's own pieces (no desktop shell) and the group call screen on
// a stand-in media room, whose media server runs in the test (`window.__fakeMedia`, exposed by the
// harness; its events come back through `window.__mediaSinks`). Video tracks are canvases of one
// colour per participant, so screenshots show where video is drawn.
import { useState } from 'react'
import { createRoot } from 'react-dom/client'
import { Text, View } from 'react-native'
import GroupCall from '@/screens/calls/GroupCall'
import { AppProvider, useApp } from '@/state/context'
import { pageDeps } from '@/state/page-deps'
import type { MediaSink } from '../../support/fake-media'
import { FakeRoom } from '../../support/fake-room'

const w = window as unknown as {
  __show(name: string, props?: Record<string, unknown>): void
  __app: unknown
  __fakeMedia(op: string, args: Record<string, unknown>): Promise<unknown>
  __mediaSinks: Record<string, MediaSink>
  __rooms: FakeRoom[]
  __view(): unknown
}
w.__mediaSinks = {}
w.__rooms = []

const COLOURS = ['#2A6F97', '#7C2D12', '#0F4C45', '#831843', '#5B21B6', '#A16207', '#1E3A5F', '#3F6212', '#9D174D', '#155E75']

function videoTrack(identity: string): MediaStreamTrack {
  const canvas = document.createElement('canvas')
  canvas.width = 320
  canvas.height = 180
  const g = canvas.getContext('2d')!
  let hash = 0
  for (const ch of identity) hash = (hash * 31 + ch.charCodeAt(0)) >>> 0
  const paint = () => {
    g.fillStyle = COLOURS[hash % COLOURS.length]!
    g.fillRect(0, 0, 320, 180)
    g.fillStyle = 'rgba(255,255,255,0.25)'
    g.beginPath()
    g.arc(160, 80, 42, 0, Math.PI * 2)
    g.fill()
    g.fillRect(100, 130, 120, 50)
  }
  paint()
  const stream = canvas.captureStream(5)
  setInterval(paint, 200)
  return stream.getVideoTracks()[0]!
}

const makeRoom = (options: Record<string, unknown>) => {
  const room = new FakeRoom(
    options,
    (op, args, sink) => {
      w.__mediaSinks[String(args.identity)] = sink
      return w.__fakeMedia(op, args)
    },
    (kind, identity) => (kind === 'video' ? videoTrack(identity) : { enabled: true, stop() {} }),
  )
  w.__rooms.push(room)
  return room
}

function Screens() {
  const app = useApp()
  w.__app = app
  const [shown, setShown] = useState<{ chatId: string | null; n: number }>({ chatId: null, n: 0 })
  w.__show = (_name, props = {}) => setShown((old) => ({ chatId: String(props.chatId), n: old.n + 1 }))
  return (
    <View style={{ flex: 1 }}>
      <Text testID="session" style={{ display: 'none' }}>
        {JSON.stringify({ signedIn: app.token !== null, online: app.online, chats: app.chats.length })}
      </Text>
      <View style={{ flex: 1 }} key={shown.n}>
        {shown.chatId ? <GroupCall chatId={shown.chatId} makeRoom={makeRoom} /> : null}
      </View>
    </View>
  )
}

createRoot(document.getElementById('root')!).render(
  <AppProvider deps={() => ({ ...pageDeps(), startMls: async () => null })}>
    <Screens />
  </AppProvider>,
)
