// A message of an MLS chat whose ordinary post reached the server but whose answer was lost, retried
// once the send-token wallet has tokens again: the real outbox and chat engine, each device on its own
// vesket-core-host, against the test server over HTTPS. A sealed post names no sender, so the server
// cannot match it with the ordinary one: the retry must go the ordinary way, also after a restart, and
// the other device must hold the message once.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { startHarness, type Harness } from '../../../../testserver/src/testing'
import { requireCoreHost } from '../../../test/support/core-host'
import { EngineWorld, entriesOf, invariants, type TestDevice } from '../../../test/support/mls-engine'
import type { JsonStore } from '@/shared/lib/local-store'
import { decodePayload } from '@/platform/mls/payload'
import type { Message } from '@/platform/api/contract/messages'
import type { OutboxItem } from './items'
import { Outbox } from './outbox'
import { sendOutboxItem } from './send'

let h: Harness
let world: EngineWorld
let ana: TestDevice
let bob: TestDevice

before(async () => {
  requireCoreHost()
  h = await startHarness()
  world = new EngineWorld(h)
  await world.open()
  ana = await world.device('ana', await world.user('Ana'))
  bob = await world.device('bob', await world.user('Bob'))
})
after(async () => {
  await world?.close()
  await h?.close()
})

/** The outbox as the page stores it, kept in memory across "restarts". */
function memoryStore(): JsonStore<OutboxItem[]> & { items(): OutboxItem[] } {
  let text = '[]'
  return {
    items: () => JSON.parse(text) as OutboxItem[],
    load: async () => JSON.parse(text) as OutboxItem[],
    save: async (items) => void (text = JSON.stringify(items)),
  }
}

/** An outbox on a clock of its own, sending through Ana's current engine the way the app state does. */
function outboxOf(store: JsonStore<OutboxItem[]>) {
  const clock = { t: 1_000 }
  const sent: Message[] = []
  const outbox = new Outbox<Message>({
    store,
    now: () => clock.t,
    sender: (item, route) =>
      sendOutboxItem(
        item,
        {
          chatIsMls: () => true,
          mlsEngine: () => ana.chats,
          uploadSealed: () => Promise.reject(new Error('no files here')),
          sendPlain: () => Promise.reject(new Error('not a plain chat')),
        },
        route,
      ),
    onSent: (_item, value) => sent.push(value),
  })
  return { outbox, clock, sent }
}

async function readyChat(): Promise<string> {
  const chat = await ana.api.call<{ id: string }>('POST', '/chats/group', { title: `g-${Date.now()}`, memberIds: [bob.user.userId] })
  await world.quiesce(chat.id, [ana, bob])
  assert.deepEqual([ana.chats.status(chat.id), bob.chats.status(chat.id)], ['ready', 'ready'])
  return chat.id
}

/**
 * The first send of `clientId` finds the wallet empty and goes the ordinary way; the server stores it
 * and the connection is cut before the answer. Answers the outbox left with the item waiting.
 */
async function lostPlainSend(chat: string, clientId: string, text: string) {
  const store = memoryStore()
  const first = outboxOf(store)
  const wallet = ana.chats.wallet
  await wallet.refill()
  assert.ok(wallet.certificate(), 'a certificate is at hand: the message could go sealed')
  const tokens = wallet.wallet.splice(0)
  wallet.maintenanceScheduled = true // no refill is scheduled while the wallet is empty
  await h.control('POST', 'net/rules', { action: 'drop', method: 'POST', path: `/chats/${chat}/messages`, count: 1 })
  try {
    await first.outbox.add({ clientId, chatId: chat, body: text, mls: true })
    await first.outbox.flush()
  } finally {
    wallet.wallet.unshift(...tokens)
    wallet.maintenanceScheduled = false
  }
  assert.equal(first.sent.length, 0, 'the answer was lost')
  const stored = world.messages(chat).filter((m) => m.clientId === clientId)
  assert.equal(stored.length, 1, 'the server stored the ordinary post')
  assert.notEqual(stored[0]!.senderId, null, 'with its sender')
  assert.equal(store.items()[0]?.clientId, clientId, 'the item waits in the stored outbox')
  return { store, first }
}

async function heldOnce(chat: string, clientId: string, text: string): Promise<void> {
  assert.equal(world.messages(chat).filter((m) => m.clientId === clientId).length, 1, 'the server holds the message once')
  await world.quiesce(chat, [ana, bob])
  assert.deepEqual(await invariants(world, chat, [ana, bob]), [text])
  const bobs = (await entriesOf(bob, chat)).filter((e) => e.kind === 'message')
  assert.deepEqual(
    bobs.map((e) => {
      const p = decodePayload(e.body)
      return p?.t === 'text' ? p.text : null
    }),
    [text],
    'the other device stores the message once',
  )
}

test('the outbox retry of a message whose ordinary post was stored goes the ordinary way, though tokens are back', async () => {
  const chat = await readyChat()
  const clientId = `plain-lost-${Date.now()}`
  const { first } = await lostPlainSend(chat, clientId, 'only once')
  const before = ana.chats.wallet.wallet.length
  assert.ok(before > 0, 'the retry has tokens to spend')

  first.clock.t = first.outbox.nextDue()!
  await first.outbox.flush()
  await heldOnce(chat, clientId, 'only once')
  assert.equal(first.sent.length, 1, 'the retry is answered')
  assert.notEqual(first.sent[0]!.senderId, null, 'with the stored ordinary message')
  assert.equal(ana.chats.wallet.wallet.length, before, 'no token was spent')
  assert.equal(first.outbox.list().length, 0)
})

test('after a restart the stored item still goes the ordinary way', async () => {
  const chat = await readyChat()
  const clientId = `plain-lost-restart-${Date.now()}`
  const { store } = await lostPlainSend(chat, clientId, 'once more')
  const marked = store.items()[0]!.plainPostBegun

  // The app's engine reads an own message that it did not record from the stored outbox's text.
  ana.outbox.set(clientId, 'once more')
  await ana.stop()
  await ana.start()
  assert.ok(ana.chats.wallet.wallet.length > 0, 'the new page filled its wallet')
  const second = outboxOf(store)
  await second.outbox.init()
  second.clock.t = second.outbox.nextDue()!
  await second.outbox.flush()
  await heldOnce(chat, clientId, 'once more')
  assert.equal(second.sent.length, 1, 'the restarted outbox sent the item')
  assert.notEqual(second.sent[0]!.senderId, null, 'and was answered with the stored ordinary message')
  assert.equal(marked, true, 'the stored item said so')
})
