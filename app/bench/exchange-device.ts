// One device of the threaded exchange in bench/mls-engine.ts, run in a worker thread of its own: the
// page's engine over its own vesket-core-host, and the app state (its realtime connection to the test
// server's WebSocket and the realtime dispatch that hands each message frame to the engine) as the
// page runs them. The test server stays in the main thread. Times are taken on the clock shared by
// every thread: performance.timeOrigin + performance.now().
// Started with `workerData: DeviceSetup`; answers the requests of `ExchangeRequest` by their id.
import { parentPort, workerData } from 'node:worker_threads'
import type { MessagePort } from 'node:worker_threads'
import { trustingClients } from '../../testserver/src/testing'
import { waitFor } from '../../tests/support/wait.mjs'
import type { Environment } from '../test/support/core-host'
import { TestDevice, type UserAccount } from '../test/support/mls-engine'
import { rig, type Rig } from '../test/support/state-fixtures'

export interface DeviceSetup {
  name: string
  origin: string
  /** The test server's certificate (PEM). */
  ca: string
  keyringEnv: Environment
  user: UserAccount
  token: string
}

export type ExchangeRequest =
  | { id: number; op: 'sync'; chatId: string }
  /** Signs the app state in and waits until it is online with the chat listed as an MLS chat. */
  | { id: number; op: 'online'; chatId: string }
  /** Sends `count` texts one after another; answers [seq, time the send began, time of its answer] of each. */
  | { id: number; op: 'send'; chatId: string; count: number }
  /** [seq, time] of each entry of someone else's message that the engine reported stored. */
  | { id: number; op: 'stored' }
  | { id: number; op: 'close' }

/** The clock every thread shares. */
export const sharedNow = () => performance.timeOrigin + performance.now()

const port = parentPort as MessagePort
const setup = workerData as DeviceSetup
const clients = trustingClients(Buffer.from(setup.ca))
const device = new TestDevice(setup.name, setup.user, {
  h: { origin: setup.origin, fetch: clients.fetch },
  keyring: { env: setup.keyringEnv },
})
device.token = setup.token
let state: Rig | null = null
/** When the engine first reported an entry of each message that another device sent. */
const stored = new Map<number, number>()

async function handle(request: ExchangeRequest): Promise<unknown> {
  switch (request.op) {
    case 'sync':
      await device.chats.sync(request.chatId)
      return device.chats.readThrough(request.chatId)
    case 'online': {
      const { chatId } = request
      const r = rig({ origin: setup.origin, fetch: clients.fetch, WebSocket: clients.WebSocket } as Parameters<typeof rig>[0])
      r.mlsStart = async () => ({ chats: device.chats, device: device.device })
      await r.store.restore()
      await r.store.signIn(device.token, device.user.userId)
      state = r
      await waitFor(() => {
        const s = r.store.getSnapshot()
        return s.online && s.mlsState === 'on' && s.chats.some((c) => c.id === chatId && c.mls)
      }, `${setup.name}'s session`)
      device.chats.subscribe((changed, change) => {
        if (changed !== chatId || !change) return
        const at = sharedNow()
        for (const e of change.entries) if (!e.mine && !stored.has(e.seq)) stored.set(e.seq, at)
      })
      return null
    }
    case 'send': {
      const sent: [number, number, number][] = []
      for (let i = 0; i < request.count; i++) {
        const began = sharedNow()
        const m = await device.chats.send(request.chatId, `${setup.name} ${i}`, `t-${setup.name}-${i}`)
        sent.push([m.seq, began, sharedNow()])
      }
      return sent
    }
    case 'stored':
      return [...stored]
    case 'close':
      state?.store.dispose()
      await device.stop()
      device.home.remove()
      await clients.close()
      return null
  }
}

port.on('message', (request: ExchangeRequest) => {
  handle(request).then(
    (value) => port.postMessage({ id: request.id, value }),
    (err: unknown) => port.postMessage({ id: request.id, error: err instanceof Error ? (err.stack ?? err.message) : String(err) }),
  )
})

await device.start({ sealed: false })
port.postMessage({ id: 0, value: { pid: device.host.pid, deviceId: device.deviceId } })
