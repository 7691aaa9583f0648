// Benchmark of the MLS chat engine through the whole path: engine → vesket-core-host → SQLCipher,
// test server over HTTPS. Run: node --import tsx app/bench/mls-engine.ts [catchUpCount] [exchangeCount]
// (VESKET_CORE_HOST names the host; VESKET_CORE_BENCH the core's benchmark program, by default
// core/core_bench of the host's build folder). Every floor is a lower bound of the same work, measured
// in this run, with its CPU time beside its wall time:
//  1. Catch-up: a device offline while N messages (10,000 by default) arrived in one chat syncs them.
//     Its floor is the device's own work alone: the same messages (a payload no larger) stored in
//     process as the host stores a stream of them, 16 to a commit (core_bench BM_ReceiveBatched/16/32),
//     no pipe, no server, no engine; the host runs a device's receives one after another, so the
//     catch-up cannot go faster.
//  2. Exchange, one event loop for all three: three devices of three users send M messages (1,000 by
//     default) in turns into one chat, each as fast as it can; the engines and the test server share
//     this thread, and each other device is handed the sent message object (the engine's `take`, no
//     frame), so a delivery queues behind the other devices' sends and the server's work.
//  3. Exchange, a thread each: the same with three new devices, each its engine and app state in a
//     worker thread of its own (bench/exchange-device.ts), the test server in this thread; each
//     message reaches the others as the app gets it, the server's realtime frame handed to the engine
//     by the app's realtime dispatch.
// A delivery is timed from the moment the sender begins its send (before core_encrypt) to the
// receiver's engine reporting the stored entry, on the clock all threads share. The floor of both
// exchanges is the same road walked by one message at a time with nothing else running and no engine:
// the sender's core_encrypt, its post to the server, the server's realtime frame at the receiver's
// socket and the receiver's core_receive (median / p90 of its samples).
// Each part prints its wall time, the CPU time of this process (engines, test server, threads) and of the
// hosts, and the load average; the last lines (after "figures:") hold one figure a line: name, value,
// wall, CPU, floor, load, for scripts/bench-message-path's table.
// Sealed sending is off here, so every message takes the same (plain) road.
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { Worker } from 'node:worker_threads'
import { loadavg } from 'node:os'
import { startHarness } from '../../testserver/src/testing'
import type { Message } from '@/platform/api/contract/messages'
import { fromBase64, toBase64 } from '@/shared/lib/bytes'
import { encodeText } from '@/platform/mls/payload'
import { EngineWorld, type TestDevice } from '../test/support/mls-engine'
import { TestClient } from '../../testserver/src/test-client.ts'
import type { DeviceSetup, ExchangeRequest } from './exchange-device'

const catchUpCount = Number(process.argv[2] ?? 10_000)
const exchangeCount = Number(process.argv[3] ?? 1_000)

const figures: string[][] = []
/** The one-event-loop exchange's row, printed after the threaded one. */
const oneLoop: string[] = []

/** A device of the threaded exchange: its worker thread (bench/exchange-device.ts) and requests to it. */
class RemoteDevice {
  private next = 1
  private readonly waiting = new Map<number, (answer: { value?: unknown; error?: string }) => void>()

  private constructor(
    readonly setup: DeviceSetup,
    private readonly worker: Worker,
    readonly pid: number,
  ) {
    worker.on('message', (answer: { id: number; value?: unknown; error?: string }) => {
      this.waiting.get(answer.id)?.(answer)
      this.waiting.delete(answer.id)
    })
    // A thread that fails or ends fails every request still waiting, rather than leaving the run hanging.
    const fail = (error: string) => {
      for (const settle of this.waiting.values()) settle({ error })
      this.waiting.clear()
    }
    worker.on('error', (err) => fail(err.stack ?? err.message))
    worker.on('exit', (code) => fail(`the thread ended (${code})`))
  }

  static start(setup: DeviceSetup): Promise<RemoteDevice> {
    // The worker compiles its TypeScript as this process does.
    const file = new URL('./exchange-device.ts', import.meta.url).href
    const worker = new Worker(`import('tsx/esm/api').then(({ register }) => { register(); return import(${JSON.stringify(file)}) })`, {
      eval: true,
      workerData: setup,
    })
    return new Promise((resolve, reject) => {
      const failed = (err: unknown) => reject(new Error(`${setup.name}: the thread did not start`, { cause: err }))
      worker.once('error', failed)
      worker.once('exit', failed)
      worker.once('message', (first: { value: { pid: number } }) => {
        worker.off('error', failed)
        worker.off('exit', failed)
        resolve(new RemoteDevice(setup, worker, first.value.pid))
      })
    })
  }

  ask<T = unknown>(request: DistributiveOmit<ExchangeRequest, 'id'>): Promise<T> {
    const id = this.next++
    return new Promise((resolve, reject) => {
      this.waiting.set(id, (answer) =>
        answer.error !== undefined ? reject(new Error(`${this.setup.name}: ${answer.error}`)) : resolve(answer.value as T),
      )
      this.worker.postMessage({ ...request, id })
    })
  }

  async close(): Promise<void> {
    await this.ask({ op: 'close' }).catch(() => {})
    await this.worker.terminate()
  }
}
type DistributiveOmit<T, K extends PropertyKey> = T extends unknown ? Omit<T, K> : never
const load = () =>
  loadavg()
    .map((n) => n.toFixed(2))
    .join(' ')
const ms = (x: number) => `${x.toFixed(2)} ms`
/** The median and the 90th percentile of `xs`. */
function medianAndP90(xs: number[]): [number, number] {
  const sorted = [...xs].sort((a, b) => a - b)
  return [sorted[Math.floor(sorted.length / 2)] ?? NaN, sorted[Math.floor(sorted.length * 0.9)] ?? NaN]
}
const perSecond = (count: number, seconds: number) => `${Math.round(count / seconds).toLocaleString('en')}/s`

/** CPU seconds of this process and of every device's host so far. */
function cpuSeconds(devices: (TestDevice | number)[]): { own: number; hosts: number } {
  const usage = process.cpuUsage()
  let hosts = 0
  for (const d of devices) {
    const pid = typeof d === 'number' ? d : d.host.pid
    if (pid === undefined) continue
    // utime and stime, the 14th and 15th fields, after the command name in parentheses.
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(')').pop()!.trim().split(' ')
    hosts += (Number(fields[11]) + Number(fields[12])) / 100
  }
  return { own: (usage.user + usage.system) / 1e6, hosts }
}

/** Wall and CPU time of `work`, and the load when it started. */
async function measured<T>(devices: (TestDevice | number)[], work: () => Promise<T>) {
  const atLoad = load()
  const cpu0 = cpuSeconds(devices)
  const started = performance.now()
  const value = await work()
  const seconds = (performance.now() - started) / 1000
  const cpu1 = cpuSeconds(devices)
  return { value, seconds, own: cpu1.own - cpu0.own, hosts: cpu1.hosts - cpu0.hosts, atLoad }
}

/**
 * Wall and CPU seconds of one in-process benchmark of the core (google-benchmark's JSON): the least of
 * three runs, what the work costs when the machine's load lets it run freely, so that a floor stays
 * below what it bounds.
 */
function coreBench(name: string): { wall: number; cpu: number } {
  const host = process.env.VESKET_CORE_HOST ?? ''
  const program = process.env.VESKET_CORE_BENCH || join(dirname(dirname(host)), 'core', 'core_bench')
  const args = ['--benchmark_format=json', `--benchmark_filter=^${name}(/|$)`, '--benchmark_repetitions=3']
  type Run = { name: string; run_type?: string; real_time: number; cpu_time: number; time_unit: string }
  const runs = (JSON.parse(execFileSync(program, args, { encoding: 'utf8' })) as { benchmarks: Run[] }).benchmarks.filter(
    (b) => (b.run_type ?? 'iteration') === 'iteration' && (b.name === name || b.name.startsWith(`${name}/`)),
  )
  if (runs.length === 0) throw new Error(`${program}: no ${name}`)
  const scale = (b: Run) => ({ ns: 1e-9, us: 1e-6, ms: 1e-3, s: 1 })[b.time_unit] ?? NaN
  return {
    wall: Math.min(...runs.map((b) => b.real_time * scale(b))),
    cpu: Math.min(...runs.map((b) => b.cpu_time * scale(b))),
  }
}

const h = await startHarness()
const world = new EngineWorld(h)
await world.open()
try {
  console.log(`load at the start: ${load()}`)
  const [ua, ub, uc] = [await world.user('Ana'), await world.user('Bob'), await world.user('Carol')]
  const ana = await world.device('ana', ua, { sealed: false })
  const bob = await world.device('bob', ub, { sealed: false })
  const carol = await world.device('carol', uc, { sealed: false })
  const devices = [ana, bob, carol]

  async function readyChat(from: TestDevice, members: TestDevice[]): Promise<string> {
    const chat = await from.api.call<{ id: string }>('POST', '/chats/group', {
      title: 'bench',
      memberIds: members.map((d) => d.user.userId),
    })
    await world.quiesce(chat.id, [from, ...members])
    for (const d of [from, ...members]) if (d.chats.status(chat.id) !== 'ready') throw new Error(`${d.name} is not ready`)
    return chat.id
  }

  // 1. Catch-up.
  {
    const chat = await readyChat(ana, [bob])
    const store = h.server.store
    const serverChat = store.chats.get(chat)!
    const sender = store.users.get(ua.userId)!
    const epoch = world.serverEpoch(chat)
    for (let i = 0; i < catchUpCount; i++) {
      const ciphertext = await ana.device.encrypt(chat, encodeText(`catch-up ${i}`))
      store.addMessage(serverChat, sender, { clientId: `bench-${i}`, kind: 'mls', body: toBase64(ciphertext) })
    }
    if (world.serverEpoch(chat) !== epoch) throw new Error('the epoch moved')
    const top = serverChat.messages.length
    // The floor, taken right before the catch-up: the device's receives alone, in process.
    const floorAt = load()
    const floor = coreBench('BM_ReceiveBatched/16/32')
    const run = await measured(devices, () => bob.chats.sync(chat))
    const through = await bob.chats.readThrough(chat)
    if (through !== top) throw new Error(`caught up to ${through} of ${top}`)
    const undecryptable = (await bob.device.history(chat, null, catchUpCount + 10)).filter((e) => e.kind === 'undecryptable').length
    const floorRate = perSecond(1, floor.wall)
    console.log(
      `catch-up: ${catchUpCount} messages in ${run.seconds.toFixed(2)} s = ${perSecond(catchUpCount, run.seconds)}; ` +
        `CPU ${run.own.toFixed(2)} s here + ${run.hosts.toFixed(2)} s in the hosts (undecryptable: ${undecryptable}; load ${run.atLoad} → ${load()})`,
    )
    console.log(
      `  floor: stored in process 16 to a commit, ${ms(floor.wall * 1000)} each = ${floorRate} ` +
        `(CPU ${ms(floor.cpu * 1000)} a message; load ${floorAt})`,
    )
    figures.push([
      'engine catch-up',
      perSecond(catchUpCount, run.seconds),
      ms((run.seconds * 1000) / catchUpCount),
      ms(((run.own + run.hosts) * 1000) / catchUpCount),
      `stored in process, 16 a commit ${floorRate} (${ms(floor.wall * 1000)} wall, ${ms(floor.cpu * 1000)} CPU)`,
      run.atLoad,
    ])
  }

  // 2. Three devices exchanging messages.
  {
    const chat = await readyChat(ana, [bob, carol])

    // The floor: the road of one message with nothing else running and no engine, one at a time, on a
    // chat of its own that only the devices (not the engines) touch from here on: the sender's
    // core_encrypt, its post to the server, the server's realtime frame at the receiver's socket, the
    // receiver's core_receive of the frame's message.
    const floorChat = await readyChat(ana, [bob])
    const floorCount = 200
    const framed = new Map<string, (m: Message) => void>()
    const socket = new h.WebSocket(`${h.origin.replace(/^http/, 'ws')}/ws`)
    await new Promise<void>((resolve, reject) => {
      socket.on('open', () => socket.send(JSON.stringify({ type: 'auth', token: bob.token })))
      socket.on('message', (data) => {
        const frame = JSON.parse(String(data)) as { type: string; message?: Message }
        if (frame.type === 'hello') resolve()
        if (frame.type === 'message' && frame.message?.chatId === floorChat) framed.get(frame.message.clientId ?? '')?.(frame.message)
      })
      socket.on('error', reject)
    })
    const floorEpoch = world.serverEpoch(floorChat)
    const floorTimes: number[] = []
    const floor = await measured(devices, async () => {
      for (let i = 0; i < floorCount; i++) {
        const clientId = `floor-${i}`
        const arrived = new Promise<Message>((resolve) => framed.set(clientId, resolve))
        const began = performance.now()
        const ciphertext = await ana.device.encrypt(floorChat, encodeText(`floor ${i}`))
        const posted = ana.api.call('POST', `/chats/${floorChat}/messages`, { body: toBase64(ciphertext), clientId, epoch: floorEpoch })
        const m = await arrived
        const entry = await bob.device.receive(floorChat, m.seq, 0, fromBase64(m.body ?? ''), false)
        floorTimes.push(performance.now() - began)
        if (entry?.kind !== 'message') throw new Error(`the floor's message ${m.seq} was stored as ${entry?.kind}`)
        await posted
      }
    })
    socket.close()
    const [floorMedian, floorP90] = medianAndP90(floorTimes)
    const floorText =
      `encrypt → post → frame → receive, one at a time: ${ms(floorMedian)} / ${ms(floorP90)} ` +
      `(CPU ${ms(((floor.own + floor.hosts) * 1000) / floorCount)} a message)`

    const sentAt = new Map<number, number>()
    const sentBy = new Map<number, TestDevice>()
    /** When each device was seen to have stored each seq. */
    const storedAt = new Map<TestDevice, Map<number, number>>(devices.map((d) => [d, new Map()]))
    const seen = new Map<TestDevice, number>(devices.map((d) => [d, 0]))
    const stamp = async (d: TestDevice) => {
      const through = await d.chats.readThrough(chat)
      const now = performance.now()
      for (let seq = seen.get(d)! + 1; seq <= through; seq++) storedAt.get(d)!.set(seq, now)
      seen.set(d, Math.max(seen.get(d)!, through))
    }
    // What the realtime dispatch does with a frame of the chat: the engine takes the message when it
    // can, else it syncs the chat.
    const deliver = (d: TestDevice, m: Message): Promise<unknown> => {
      const engine = d.chats as unknown as { take?: (m: Message) => Promise<unknown> }
      return engine.take ? engine.take(m) : d.chats.sync(chat)
    }
    const syncs: Promise<unknown>[] = []
    let next = 0
    const perDevice = Math.ceil(exchangeCount / devices.length)
    const run = await measured(devices, async () => {
      await Promise.all(
        devices.map(async (d) => {
          for (let i = 0; i < perDevice && next < exchangeCount; i++) {
            next++
            const began = performance.now()
            const m = await d.chats.send(chat, `${d.name} ${i}`, `x-${d.name}-${i}`)
            sentAt.set(m.seq, began)
            sentBy.set(m.seq, d)
            for (const other of devices) if (other !== d) syncs.push(deliver(other, m).then(() => stamp(other)))
          }
        }),
      )
      await Promise.all(syncs)
      await world.quiesce(chat, devices)
      for (const d of devices) await stamp(d)
    })
    const top = world.messages(chat).length
    for (const d of devices) if ((await d.chats.readThrough(chat)) !== top) throw new Error(`${d.name} did not reach ${top}`)
    const latencies: number[] = []
    for (const [seq, began] of sentAt) {
      for (const d of devices) {
        if (d === sentBy.get(seq)) continue
        const at = storedAt.get(d)!.get(seq)
        if (at === undefined) throw new Error(`${d.name} has no time for ${seq}`)
        latencies.push(at - began)
      }
    }
    const [median, p90] = medianAndP90(latencies)
    console.log(
      `exchange: ${next} messages among 3 devices to quiescence in ${run.seconds.toFixed(2)} s = ${perSecond(next, run.seconds)}; ` +
        `send begun to other devices' stored entry: median ${median.toFixed(1)} ms, p90 ${p90.toFixed(1)} ms (${latencies.length} deliveries); ` +
        `CPU ${run.own.toFixed(2)} s here + ${run.hosts.toFixed(2)} s in the hosts (load ${run.atLoad} → ${load()})`,
    )
    console.log(`  floor: ${floorText} (${floorCount}, load ${floor.atLoad})`)
    oneLoop.push(
      'delivery median / p90 from the send begun, one event loop for all three',
      `${ms(median)} / ${ms(p90)}`,
      `${run.seconds.toFixed(2)} s for ${next}`,
      `${(((run.own + run.hosts) * 1000) / next).toFixed(2)} ms a message`,
      floorText,
      run.atLoad,
    )
  }

  // 3. The same exchange with a thread each: three new devices, each its engine and app state in a
  // worker thread of its own (its host a process of its own, as above), the test server in this thread.
  // Each message reaches the other devices as the app gets it: the server's realtime frame, handed to
  // the engine by the app's realtime dispatch. Timed to the receiver's engine reporting the stored entry,
  // on the clock all threads share.
  {
    const ca = readFileSync(h.server.certPath, 'utf8')
    const users = [await world.user('Dana'), await world.user('Eli'), await world.user('Fay')]
    const remotes = await Promise.all(
      ['dana', 'eli', 'fay'].map(async (name, i) => {
        const session = await h.control('POST', 'users', { phone: users[i]!.phone })
        return RemoteDevice.start({ name, origin: h.origin, ca, keyringEnv: world.keyring.env, user: users[i]!, token: session.token })
      }),
    )
    try {
      const [dana, eli, fay] = remotes as [RemoteDevice, RemoteDevice, RemoteDevice]
      const chat = await new TestClient(dana.setup.token, { baseUrl: h.origin, fetch: h.fetch }).call<{ id: string }>(
        'POST',
        '/chats/group',
        {
          title: 'bench',
          memberIds: [eli.setup.user.userId, fay.setup.user.userId],
        },
      )
      const quiesce = async () => {
        let last = ''
        for (let i = 0; i < 8; i++) {
          const through: unknown[] = []
          for (const d of remotes) through.push(await d.ask({ op: 'sync', chatId: chat.id }))
          const now = JSON.stringify([world.messages(chat.id).length, ...through])
          if (now === last) return
          last = now
        }
        throw new Error('the threaded chat did not come to rest')
      }
      await quiesce()
      await Promise.all(remotes.map((d) => d.ask({ op: 'online', chatId: chat.id })))
      const perDevice = Math.ceil(exchangeCount / remotes.length)
      const counts = remotes.map((_, i) => Math.max(0, Math.min(perDevice, exchangeCount - i * perDevice)))
      const pids = remotes.map((d) => d.pid)
      const run = await measured(pids, async () => {
        const sent = await Promise.all(
          remotes.map((d, i) => d.ask<[number, number, number][]>({ op: 'send', chatId: chat.id, count: counts[i]! })),
        )
        await quiesce()
        return sent
      })
      const top = world.messages(chat.id).length
      // A delivery is timed from the moment the sender began its send (before core_encrypt, as the
      // floor is timed) to the receiver's engine reporting the stored entry.
      const sentAt = new Map<number, number>()
      for (const list of run.value) for (const [seq, began] of list) sentAt.set(seq, began)
      const fromBegun: number[] = []
      for (const d of remotes) {
        for (const [seq, at] of await d.ask<[number, number][]>({ op: 'stored' })) {
          const began = sentAt.get(seq)
          if (began !== undefined) fromBegun.push(at - began)
        }
      }
      const expected = sentAt.size * (remotes.length - 1)
      if (fromBegun.length !== expected)
        throw new Error(`${fromBegun.length} deliveries stamped of ${expected} (the chat has ${top} messages)`)
      const [median, p90] = medianAndP90(fromBegun)
      console.log(
        `exchange, a thread each: ${sentAt.size} messages among 3 devices to quiescence in ${run.seconds.toFixed(2)} s = ${perSecond(sentAt.size, run.seconds)}; ` +
          `send begun to other devices' stored entry: median ${median.toFixed(1)} ms, p90 ${p90.toFixed(1)} ms (${fromBegun.length} deliveries); ` +
          `CPU ${run.own.toFixed(2)} s in this process (server and the three threads) + ${run.hosts.toFixed(2)} s in the hosts (load ${run.atLoad} → ${load()})`,
      )
      figures.push([
        'delivery median / p90 from the send begun, a thread each',
        `${ms(median)} / ${ms(p90)}`,
        `${run.seconds.toFixed(2)} s for ${sentAt.size}`,
        `${(((run.own + run.hosts) * 1000) / sentAt.size).toFixed(2)} ms a message`,
        oneLoop[4]!,
        run.atLoad,
      ])
    } finally {
      for (const d of remotes) await d.close()
    }
  }
  figures.push(oneLoop)
  console.log(`load at the end: ${load()}`)
  console.log('figures:')
  for (const row of figures) console.log(row.join(' | '))
} finally {
  await world.close()
  await h.close()
}
