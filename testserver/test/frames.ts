// A signed-in WebSocket for the test server's tests: it keeps every frame it receives.
import type WebSocket from 'ws'
import type { ServerEvent } from '../../app/src/platform/api/contract/realtime.ts'
import { waitFor } from '../../tests/support/wait.mjs'
import type { Harness } from '../src/testing.ts'

export async function listen(h: Harness, token: string) {
  const ws = new h.WebSocket(h.origin.replace(/^https/, 'wss') + '/ws')
  const frames: ServerEvent[] = []
  await new Promise<void>((resolve, reject) => {
    ws.on('open', () => ws.send(JSON.stringify({ type: 'auth', token })))
    ws.on('message', (data: WebSocket.RawData) => {
      const frame = JSON.parse(data.toString()) as ServerEvent
      frames.push(frame)
      if (frame.type === 'hello') resolve()
    })
    ws.on('error', reject)
  })
  const until = (pred: (f: ServerEvent) => boolean) => waitFor(() => frames.find(pred), 'the frame', 30_000)
  return { ws, frames, until, send: (f: unknown) => ws.send(JSON.stringify(f)) }
}
