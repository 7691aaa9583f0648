// The app state over the sealed storage of its users: what a session with queued and cached messages
// leaves in the page's storage, what the next session finds there, and what sign-out leaves behind.
// Real test server, real Web Crypto; the page's storage and the keychain are maps.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import type { Harness } from '../../../testserver/src/testing.ts'
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { Message } from '@/platform/api/contract/messages'
import { SEALED_MARK, SealedStorage, dataKeyName } from '@/shared/lib/sealed-storage'
import { MemoryKeychain, MemoryStorage, rig, serverSuite, type Rig } from '../../test/support/state-fixtures'
import { waitFor } from '../../../tests/support/wait.mjs'

let h: Harness
const rigs: Rig[] = []
serverSuite(rigs, (started) => (h = started))

const CACHED = 'cached text ٣ kept in the chat'
const LAST = 'last message shown in the list'
const QUEUED = 'queued text that the server refused'

function chat(id: string, last?: Message): ChatSummary {
  return {
    id,
    kind: 'direct',
    title: id,
    mls: false,
    secret: false,
    role: 'member',
    unread: 0,
    notifyMutedUntil: null,
    ...(last ? { lastMessage: last } : {}),
  } as ChatSummary
}

function message(chatId: string, seq: number, body: string): Message {
  return {
    id: `${chatId}-m${seq}`,
    chatId,
    seq,
    senderId: 'peer',
    senderName: 'Peer',
    clientId: `peer-${seq}`,
    kind: 'text',
    body,
    meta: null,
    forwards: 0,
    deletedAt: null,
    editedAt: null,
    createdAt: new Date(seq * 1000).toISOString(),
  } as Message
}

/** A state whose users' storages are sealed over `storage` with keys in `keychain`. */
function sealedRig(storage?: MemoryStorage, keychain?: MemoryKeychain) {
  const r = rig(h)
  rigs.push(r)
  if (storage) (r as { storage: MemoryStorage }).storage = storage
  if (keychain) (r as { keychain: MemoryKeychain }).keychain = keychain
  r.deps.storage = r.storage
  r.deps.secure = r.keychain
  const opened: SealedStorage[] = []
  r.deps.openUserStorage = (userId) => {
    const s = new SealedStorage(r.storage, r.keychain, userId)
    opened.push(s)
    return s
  }
  return { r, opened }
}

function everything(storage: MemoryStorage): string {
  return storage
    .keys()
    .map((k) => `${k}=${storage.getItem(k)}`)
    .join('\n')
}

describe('texts in the page storage', () => {
  test('a session with queued and cached messages leaves them only sealed; the next session shows them; sign-out takes them and the key', async () => {
    const u = await h.user()
    const chatId = `sealed-${Date.now()}`
    const list = [chat(chatId, message(chatId, 2, LAST))]
    await h.control('POST', 'net/rules', { action: 'fail', method: 'GET', path: '/chats', status: 200, body: list, count: 100 })
    await h.control('POST', 'net/rules', {
      action: 'fail',
      method: 'GET',
      path: `/chats/${chatId}/messages`,
      status: 200,
      body: [message(chatId, 1, CACHED)],
      count: 1,
    })
    await h.control('POST', 'net/rules', { action: 'fail', method: 'POST', path: `/chats/${chatId}/messages`, status: 503, count: 100 })

    const { r, opened } = sealedRig()
    await r.store.restore()
    await r.store.signIn(u.token, u.userId)
    await waitFor(() => r.store.getSnapshot().chats.length === 1, 'the chat list')
    await r.store.actions.loadMessages(chatId)
    await r.store.actions.sendText(chatId, QUEUED)
    await waitFor(() => r.store.getSnapshot().pending[0]?.tries === 1, 'the refused send')
    await r.clock.advance(800)
    await opened[0]!.flush()

    const user = u.userId
    for (const key of [`zelk.cache.chats.${user}`, `zelk.cache.msgs.${user}.${chatId}`, `zelk.outbox.${user}`]) {
      assert.ok(r.storage.getItem(key)?.startsWith(SEALED_MARK), `${key} is stored sealed`)
    }
    assert.doesNotMatch(everything(r.storage), /cached text|last message|queued text/)
    assert.ok(r.keychain.items.has(dataKeyName(user)))

    // The next run of the page, on the same storage and keychain: the cached list and messages and
    // the queued message are there before the server answers.
    r.store.dispose()
    const next = sealedRig(r.storage, r.keychain)
    const held = next.r.gate.hold('GET', /^\/chats/)
    await next.r.store.restore()
    await waitFor(() => next.r.store.getSnapshot().chats[0]?.lastMessage?.body === LAST, 'the cached list')
    await waitFor(() => next.r.store.getSnapshot().pending[0]?.body === QUEUED, 'the queued message')
    void next.r.store.actions.loadMessages(chatId)
    await waitFor(() => next.r.store.getSnapshot().messages[chatId]?.[0]?.body === CACHED, 'the cached messages')
    held.release()

    await next.r.store.signOut()
    assert.deepEqual(next.r.storage.keys(), [])
    assert.equal(next.r.keychain.items.has(dataKeyName(user)), false, 'the data key went with the data')
  })
})
