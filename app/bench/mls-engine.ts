// Benchmark of the MLS chat engine through the whole path: engine → vesket-core-host → SQLCipher,
// test server over HTTPS. Run: node --import tsx app/bench/mls-engine.ts [catchUpCount] [exchangeCount]
//  1. Catch-up: a device offline while N messages (10,000 by default) arrived in one chat syncs them.
//  2. Exchange: three devices of three users send M messages (1,000 by default) in turns into one
//     chat, each other device syncing after each send as it would on the realtime frame; reports
//     messages per second to quiescence and the median time from a send's answer to the other
//     devices' stored entry.
// Sealed sending is off here, so every message takes the same (plain) road.
import { startHarness } from '../../testserver/src/testing'
import { toBase64 } from '@/lib/bytes'
import { encodeText } from '@/mls/payload'
import { EngineWorld, type TestDevice } from '../test/support/mls-engine'

const catchUpCount = Number(process.argv[2] ?? 10_000)
const exchangeCount = Number(process.argv[3] ?? 1_000)

const h = await startHarness()
const world = new EngineWorld(h)
await world.open()
try {
  const [ua, ub, uc] = [await world.user('Ana'), await world.user('Bob'), await world.user('Carol')]
  const ana = await world.device('ana', ua, { sealed: false })
  const bob = await world.device('bob', ub, { sealed: false })
  const carol = await world.device('carol', uc, { sealed: false })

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
    const started = performance.now()
    await bob.chats.sync(chat)
    const seconds = (performance.now() - started) / 1000
    const through = await bob.chats.readThrough(chat)
    if (through !== top) throw new Error(`caught up to ${through} of ${top}`)
    const undecryptable = (await bob.device.history(chat, null, catchUpCount + 10)).filter((e) => e.kind === 'undecryptable').length
    console.log(
      `catch-up: ${catchUpCount} messages in ${seconds.toFixed(2)} s = ${Math.round(catchUpCount / seconds)} messages/s (undecryptable: ${undecryptable})`,
    )

    // The native floor of the same road: core_receive called back to back, no server, no engine.
    const baseline = Math.min(2000, catchUpCount)
    const ciphertexts: Uint8Array[] = []
    for (let i = 0; i < baseline; i++) ciphertexts.push(await ana.device.encrypt(chat, encodeText(`baseline ${i}`)))
    const from = (await bob.chats.readThrough(chat)) + 1
    const t0 = performance.now()
    for (let i = 0; i < baseline; i++) await bob.device.receive(chat, from + i, 0, ciphertexts[i]!, false)
    const each = (performance.now() - t0) / baseline
    console.log(`native core_receive alone: ${each.toFixed(3)} ms each = ${Math.round(1000 / each)} messages/s (${baseline} messages)`)
  }

  // 2. Three devices exchanging messages.
  {
    const devices = [ana, bob, carol]
    const chat = await readyChat(ana, [bob, carol])
    const sentAt = new Map<number, number>()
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
    const sentBy = new Map<number, TestDevice>()
    const syncs: Promise<unknown>[] = []
    const started = performance.now()
    let next = 0
    const perDevice = Math.ceil(exchangeCount / devices.length)
    await Promise.all(
      devices.map(async (d) => {
        for (let i = 0; i < perDevice && next < exchangeCount; i++) {
          next++
          const m = await d.chats.send(chat, `${d.name} ${i}`, `x-${d.name}-${i}`)
          sentAt.set(m.seq, performance.now())
          sentBy.set(m.seq, d)
          for (const other of devices) if (other !== d) syncs.push(other.chats.sync(chat).then(() => stamp(other)))
        }
      }),
    )
    await Promise.all(syncs)
    await world.quiesce(chat, devices)
    for (const d of devices) await stamp(d)
    const seconds = (performance.now() - started) / 1000
    const top = world.messages(chat).length
    for (const d of devices) if ((await d.chats.readThrough(chat)) !== top) throw new Error(`${d.name} did not reach ${top}`)
    latencies.sort((a, b) => a - b)
    const median = latencies[Math.floor(latencies.length / 2)] ?? NaN
    const p90 = latencies[Math.floor(latencies.length * 0.9)] ?? NaN
    console.log(
      `exchange: ${next} messages among 3 devices to quiescence in ${seconds.toFixed(2)} s = ${Math.round(next / seconds)} messages/s; ` +
        `send to other devices' stored entry: median ${median.toFixed(1)} ms, p90 ${p90.toFixed(1)} ms (${latencies.length} deliveries)`,
    )
  }
} finally {
  await world.close()
  await h.close()
}
