// Benchmark of the MLS chat engine through the whole path: engine → vesket-core-host → SQLCipher,
// test server over HTTPS. Run: node --import tsx app/bench/mls-engine.ts [catchUpCount] [exchangeCount]
//  1. Catch-up: a device offline while N messages (10,000 by default) arrived in one chat syncs them;
//     its floor is the host storing the same kind of messages through core_receive alone, all of them
//     handed over at once (the host runs them one after another), no server, no engine.
//  2. Exchange: three devices of three users send M messages (1,000 by default) in turns into one
//     chat; each other device is handed the sent message as the realtime frame hands it (the engine's
//     `take` where it has one, else a sync of the chat). Reports messages per second to quiescence and
//     the time from a send's answer to each other device's stored entry (median and p90). Its floor is
//     the least a delivery takes on the same machine: the sender's core_encrypt, one HTTPS round trip
//     to the test server and the receiver's core_receive, one message at a time.
// Each part prints its wall time, the CPU time of this process (engines, test server) and of the
// hosts, and the load average; the last lines (after "figures:") hold one figure a line: name, value,
// wall, CPU, floor, load, for scripts/bench-message-path's table.
// Sealed sending is off here, so every message takes the same (plain) road.
import { readFileSync } from 'node:fs'
import { loadavg } from 'node:os'
import { startHarness } from '../../testserver/src/testing'
import type { Message } from '@/platform/api/contract/messages'
import { toBase64 } from '@/shared/lib/bytes'
import { encodeText } from '@/platform/mls/payload'
import { EngineWorld, type TestDevice } from '../test/support/mls-engine'

const catchUpCount = Number(process.argv[2] ?? 10_000)
const exchangeCount = Number(process.argv[3] ?? 1_000)

const figures: string[][] = []
const load = () =>
  loadavg()
    .map((n) => n.toFixed(2))
    .join(' ')
const ms = (x: number) => `${x.toFixed(2)} ms`
const perSecond = (count: number, seconds: number) => `${Math.round(count / seconds).toLocaleString('en')}/s`

/** CPU seconds of this process and of every device's host so far. */
function cpuSeconds(devices: TestDevice[]): { own: number; hosts: number } {
  const usage = process.cpuUsage()
  let hosts = 0
  for (const d of devices) {
    const pid = d.host.pid
    if (pid === undefined) continue
    // utime and stime, the 14th and 15th fields, after the command name in parentheses.
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(')').pop()!.trim().split(' ')
    hosts += (Number(fields[11]) + Number(fields[12])) / 100
  }
  return { own: (usage.user + usage.system) / 1e6, hosts }
}

/** Wall and CPU time of `work`, and the load when it started. */
async function measured<T>(devices: TestDevice[], work: () => Promise<T>) {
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
    figures.push([
      'delivery median / p90',
      `${ms(median)} / ${ms(p90)}`,
      `${run.seconds.toFixed(2)} s for ${next}`,
      `${(((run.own + run.hosts) * 1000) / next).toFixed(2)} ms a message`,
      `encrypt + HTTPS round trip + receive ${ms(floorEach)}`,
      run.atLoad,
    ])
  }
  console.log(`load at the end: ${load()}`)
  console.log('figures:')
  for (const row of figures) console.log(row.join(' | '))
} finally {
  await world.close()
  await h.close()
}
