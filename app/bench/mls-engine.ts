// Benchmark of the MLS chat engine through the whole path: engine → vesket-core-host → SQLCipher,
// test server over HTTPS. Run: node --import tsx app/bench/mls-engine.ts [catchUpCount] [exchangeCount]
//  1. Catch-up: a device offline while N messages (10,000 by default) arrived in one chat syncs them;
//     its floor is the host storing the same kind of messages through core_receive alone, all of them
//     handed over at once (the host runs them one after another), no server, no engine.
//  2. Exchange, one event loop for all three: three devices of three users send M messages (1,000 by
//     default) in turns into one chat, each as fast as it can; the engines and the test server share
//     this thread, and each other device is handed the sent message object (the engine's `take`, no
//     frame), so a delivery queues behind the other devices' sends and the server's work. Reports
//     messages per second to quiescence and the time from a send's answer to each other device's
//     stored entry (median and p90). Its floor is the least a delivery takes on the same machine: the
//     sender's core_encrypt, one HTTPS round trip to the test server and the receiver's core_receive,
//     one message at a time.
//  3. Exchange, a thread each: the same with three new devices, each its engine and app state in a
//     worker thread of its own (bench/exchange-device.ts), the test server in this thread; each
//     message reaches the others as the app gets it, the server's realtime frame handed to the engine
//     by the app's realtime dispatch. A delivery is timed from the send's answer (a message stored
//     before its sender had the answer counts as 0) to the receiver's stored entry, on the clock all
//     threads share, beside the same floor; a second row times the whole road, from the moment the
//     sender began its send (before core_encrypt, as the floor is). Its rows come first; the one-event-loop row follows it.
// Each part prints its wall time, the CPU time of this process (engines, test server, threads) and of the
// hosts, and the load average; the last lines (after "figures:") hold one figure a line: name, value,
// wall, CPU, floor, load, for scripts/bench-message-path's table.
// Sealed sending is off here, so every message takes the same (plain) road.
import { readFileSync } from 'node:fs'
import { Worker } from 'node:worker_threads'
import { loadavg } from 'node:os'
import { startHarness } from '../../testserver/src/testing'
import type { Message } from '@/platform/api/contract/messages'
import { toBase64 } from '@/shared/lib/bytes'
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
    const run = await measured(devices, () => bob.chats.sync(chat))
    const through = await bob.chats.readThrough(chat)
    if (through !== top) throw new Error(`caught up to ${through} of ${top}`)
    const undecryptable = (await bob.device.history(chat, null, catchUpCount + 10)).filter((e) => e.kind === 'undecryptable').length

    // The native floor of the same road: core_receive alone, every call made at once, no server, no engine.
    const baseline = Math.min(2000, catchUpCount)
    const ciphertexts: Uint8Array[] = []
    for (let i = 0; i < baseline; i++) ciphertexts.push(await ana.device.encrypt(chat, encodeText(`baseline ${i}`)))
    const from = (await bob.chats.readThrough(chat)) + 1
    const floor = await measured(devices, () =>
      Promise.all(ciphertexts.map((ciphertext, i) => bob.device.receive(chat, from + i, 0, ciphertext, false))),
    )
    const floorRate = perSecond(baseline, floor.seconds)
    console.log(
      `catch-up: ${catchUpCount} messages in ${run.seconds.toFixed(2)} s = ${perSecond(catchUpCount, run.seconds)}; ` +
        `CPU ${run.own.toFixed(2)} s here + ${run.hosts.toFixed(2)} s in the hosts (undecryptable: ${undecryptable}; load ${run.atLoad} → ${load()})`,
    )
    console.log(
      `  floor: core_receive alone through the host, ${ms((floor.seconds * 1000) / baseline)} each = ${floorRate} ` +
        `(${baseline} messages; CPU ${ms(((floor.own + floor.hosts) * 1000) / baseline)} a message)`,
    )
    figures.push([
      'engine catch-up',
      perSecond(catchUpCount, run.seconds),
      ms((run.seconds * 1000) / catchUpCount),
      ms(((run.own + run.hosts) * 1000) / catchUpCount),
      `core_receive through the host ${floorRate}`,
      run.atLoad,
    ])
  }

  // 2. Three devices exchanging messages.
  {
    const chat = await readyChat(ana, [bob, carol])

    // The floor: encrypt, one HTTPS round trip, receive, one message at a time, on a chat of its own
    // that only the devices (not the engines) touch from here on.
    const floorChat = await readyChat(ana, [bob])
    const floorCount = 200
    const fromSeq = (await bob.chats.readThrough(floorChat)) + 1
    const floor = await measured(devices, async () => {
      for (let i = 0; i < floorCount; i++) {
        const ciphertext = await ana.device.encrypt(floorChat, encodeText(`floor ${i}`))
        await bob.api.call('GET', `/mls/chats/${floorChat}/messages?after=${fromSeq + i}&limit=1`)
        await bob.device.receive(floorChat, fromSeq + i, 0, ciphertext, false)
      }
    })
    const floorEach = (floor.seconds * 1000) / floorCount

    const sentAt = new Map<number, number>()
    const sentBy = new Map<number, TestDevice>()
    const latencies: number[] = []
    const seen = new Map<TestDevice, number>(devices.map((d) => [d, 0]))
    const stamp = async (d: TestDevice) => {
      const through = await d.chats.readThrough(chat)
      const now = performance.now()
      for (let seq = seen.get(d)! + 1; seq <= through; seq++) {
        const at = sentAt.get(seq)
        if (at !== undefined && sentBy.get(seq) !== d) latencies.push(now - at)
      }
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
            const m = await d.chats.send(chat, `${d.name} ${i}`, `x-${d.name}-${i}`)
            sentAt.set(m.seq, performance.now())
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
    latencies.sort((a, b) => a - b)
    const median = latencies[Math.floor(latencies.length / 2)] ?? NaN
    const p90 = latencies[Math.floor(latencies.length * 0.9)] ?? NaN
    console.log(
      `exchange: ${next} messages among 3 devices to quiescence in ${run.seconds.toFixed(2)} s = ${perSecond(next, run.seconds)}; ` +
        `send to other devices' stored entry: median ${median.toFixed(1)} ms, p90 ${p90.toFixed(1)} ms (${latencies.length} deliveries); ` +
        `CPU ${run.own.toFixed(2)} s here + ${run.hosts.toFixed(2)} s in the hosts (load ${run.atLoad} → ${load()})`,
    )
    console.log(
      `  floor: core_encrypt, one HTTPS round trip and core_receive, ${ms(floorEach)} a message (${floorCount}, load ${floor.atLoad})`,
    )
    oneLoop.push(
      'delivery median / p90, one event loop for all three',
      `${ms(median)} / ${ms(p90)}`,
      `${run.seconds.toFixed(2)} s for ${next}`,
      `${(((run.own + run.hosts) * 1000) / next).toFixed(2)} ms a message`,
      `encrypt + HTTPS round trip + receive ${ms(floorEach)}`,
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
      // A delivery is timed from the send's answer at the sender, as the one-event-loop exchange times it.
      // The frame can reach another device before the sender has its own HTTPS answer: such a delivery
      // counts as 0, not as less than nothing. The whole road, from the moment the sender began its send
      // (before core_encrypt, as the floor is timed) to the stored entry, is printed as a row of its own.
      const sentAt = new Map<number, [began: number, answered: number]>()
      for (const list of run.value) for (const [seq, began, answered] of list) sentAt.set(seq, [began, answered])
      const fromAnswer: number[] = []
      const fromBegun: number[] = []
      for (const d of remotes) {
        for (const [seq, at] of await d.ask<[number, number][]>({ op: 'stored' })) {
          const from = sentAt.get(seq)
          if (from === undefined) continue
          fromBegun.push(at - from[0])
          fromAnswer.push(Math.max(0, at - from[1]))
        }
      }
      const expected = sentAt.size * (remotes.length - 1)
      if (fromAnswer.length !== expected)
        throw new Error(`${fromAnswer.length} deliveries stamped of ${expected} (the chat has ${top} messages)`)
      const early = fromAnswer.filter((l) => l === 0).length
      const [median, p90] = medianAndP90(fromAnswer)
      const [wholeMedian, wholeP90] = medianAndP90(fromBegun)
      console.log(
        `exchange, a thread each: ${sentAt.size} messages among 3 devices to quiescence in ${run.seconds.toFixed(2)} s = ${perSecond(sentAt.size, run.seconds)}; ` +
          `send's answer to other devices' stored entry: median ${median.toFixed(1)} ms, p90 ${p90.toFixed(1)} ms (${fromAnswer.length} deliveries, ` +
          `${early} stored before the sender had its answer, counted as 0); ` +
          `send begun to stored entry: median ${wholeMedian.toFixed(1)} ms, p90 ${wholeP90.toFixed(1)} ms; ` +
          `CPU ${run.own.toFixed(2)} s in this process (server and the three threads) + ${run.hosts.toFixed(2)} s in the hosts (load ${run.atLoad} → ${load()})`,
      )
      const wall = `${run.seconds.toFixed(2)} s for ${sentAt.size}`
      const cpu = `${(((run.own + run.hosts) * 1000) / sentAt.size).toFixed(2)} ms a message`
      figures.push([
        `delivery median / p90, a thread each (${early} before the answer, as 0)`,
        `${ms(median)} / ${ms(p90)}`,
        wall,
        cpu,
        oneLoop[4]!,
        run.atLoad,
      ])
      figures.push([
        'send begun → stored, median / p90, a thread each',
        `${ms(wholeMedian)} / ${ms(wholeP90)}`,
        wall,
        cpu,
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
