// What one MLS text costs on its way, counted through what ships: the app state (outbox, realtime
// dispatch, the chat store), the page's engine and core adapter over a real vesket-core-host each, the
// test server over HTTPS and its WebSocket. The shell commands of each host and the server requests of
// each user are recorded while one message goes from Ana's outbox to Bob's chat.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { startHarness, type Harness } from '../../../testserver/src/testing.ts'
import type { ServerEvent } from '@/platform/api/contract/realtime'
import { openChat } from './open-chat'
import { requireCoreHost } from '../../test/support/core-host'
import { EngineWorld, type TestDevice } from '../../test/support/mls-engine'
import { rig, type Rig } from '../../test/support/state-fixtures'
import { waitFor } from '../../../tests/support/wait.mjs'

let h: Harness
let world: EngineWorld
let ana: TestDevice
let bob: TestDevice
let chatId: string
let anaState: Rig
let bobState: Rig
const anaFrames: ServerEvent[] = []

/** An app state signed in as the device's user, running the device's engine. */
async function stateOf(d: TestDevice, frames?: ServerEvent[]): Promise<Rig> {
  const r = rig(h, frames ? { frames } : {})
  r.mlsStart = async () => ({ chats: d.chats, device: d.device })
  await r.store.restore()
  await r.store.signIn(d.token, d.user.userId)
  await waitFor(() => {
    const s = r.store.getSnapshot()
    return s.online && s.mlsState === 'on' && s.chats.some((c) => c.id === chatId && c.mls)
  }, `${d.name}'s session`)
  return r
}

before(async () => {
  requireCoreHost()
  h = await startHarness()
  world = new EngineWorld(h)
  await world.open()
  ana = await world.device('ana', await world.user('Ana'))
  bob = await world.device('bob', await world.user('Bob'))
  chatId = (await ana.api.call<{ id: string }>('POST', '/chats/direct', { userId: bob.user.userId })).id
  await world.quiesce(chatId, [ana, bob])
  assert.equal(ana.chats.status(chatId), 'ready')
  anaState = await stateOf(ana, anaFrames)
  bobState = await stateOf(bob)
})

after(async () => {
  openChat.chatId = null
  anaState?.store.dispose()
  bobState?.store.dispose()
  await world?.close()
  await h?.close()
})

/** The commands a host was sent since `from`, without the device name. */
const commandsSince = (d: TestDevice, from: number) => d.host.sent.slice(from).map((c) => c.split(' ')[0]!)

/** The requests the user of `d` made since the log was cleared: "METHOD path". */
async function requestsOf(d: TestDevice): Promise<string[]> {
  return (await h.log()).filter((e) => e.headers.authorization === `Bearer ${d.token}`).map((e) => `${e.method} ${e.path.split('?')[0]}`)
}

/**
 * Ana writes `text` through her app state; answers once her outbox has sent it, her own frame of it
 * has been taken by her engine, and Bob's engine has stored it.
 */
async function sendOne(text: string): Promise<{ seq: number; sent: string[]; received: string[] }> {
  await Promise.all([ana.chats.serial(chatId, async () => {}), bob.chats.serial(chatId, async () => {})])
  const anaFrom = ana.host.sent.length
  const bobFrom = bob.host.sent.length
  await h.clearLog()
  await anaState.store.actions.sendText(chatId, text)
  await waitFor(() => anaState.store.getSnapshot().pending.length === 0, 'the outbox sent it')
  const seq = world.messages(chatId).at(-1)!.seq
  await waitFor(() => anaFrames.some((f) => f.type === 'message' && f.message.seq === seq), "Ana's own frame")
  await waitFor(() => bobState.store.getSnapshot().mlsPreview[chatId]?.seq === seq, "Bob's preview of it")
  await Promise.all([ana.chats.serial(chatId, async () => {}), bob.chats.serial(chatId, async () => {})])
  return { seq, sent: commandsSince(ana, anaFrom), received: commandsSince(bob, bobFrom) }
}

describe('one MLS text, end to end', () => {
  test('sent: at most 2 shell commands; received: 1 command and no server read', async (t) => {
    // The first message of a session reads what a chat needs once (its unverified commits, the
    // epoch's delivery token); the second is the steady state.
    await sendOne('warming up')
    const { sent, received } = await sendOne('counted')
    const reads = (await requestsOf(bob)).filter((r) => r.startsWith('GET '))
    const anaRequests = await requestsOf(ana)
    t.diagnostic(`sent (${sent.length}): ${sent.join(', ')}`)
    t.diagnostic(`received (${received.length}): ${received.join(', ')}`)
    t.diagnostic(`Bob's server reads (${reads.length}): ${reads.join(', ')}`)
    t.diagnostic(`Ana's authorised requests: ${anaRequests.join(', ')}`)
    assert.deepEqual(sent, ['core_encrypt', 'core_record_sent'])
    assert.deepEqual(received, ['core_receive'])
    assert.deepEqual(reads, [], 'Bob read nothing from the server: the frame carried the message')
    assert.ok(
      anaRequests.every((r) => !r.startsWith('GET /mls/')),
      `Ana read no chat state to send: ${anaRequests.join(', ')}`,
    )
  })

  test('the open chat is fed from the stored entry, not by reading the history again; marking it read asks the device nothing', async (t) => {
    openChat.chatId = chatId
    await bobState.store.actions.loadEntries(chatId)
    const before = bobState.store.getSnapshot().entries[chatId]!.length
    const { seq, received } = await sendOne('into the open chat')
    t.diagnostic(`received into the open chat: ${received.join(', ')}`)
    assert.deepEqual(received, ['core_receive'])
    const entries = bobState.store.getSnapshot().entries[chatId]!
    assert.equal(entries.length, before + 1)
    assert.deepEqual(entries.at(-1), { ...entries.at(-1), seq, kind: 'text', text: 'into the open chat', mine: false })
    const from = bob.host.sent.length
    await bobState.store.actions.markRead(chatId)
    assert.deepEqual(commandsSince(bob, from), [], 'the cursor the engine learnt answers the receipt')
    assert.ok((await requestsOf(bob)).includes(`POST /chats/${chatId}/read`), 'the receipt names the message')
    openChat.chatId = null
  })
})
