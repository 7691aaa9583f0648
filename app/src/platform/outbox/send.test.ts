// Routing of one item (engine or plain path) and the table that decides which failures are retried.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import type { Message } from '@/platform/api/contract/messages'
import { MalformedAnswerError } from '@/platform/api/check'
import { ApiError, BadAnswerError } from '@/platform/api/errors'
import { FileLostError } from '@/platform/api/client'
import { TimeoutError, type DeadlineTimer } from '@/shared/lib/deadline'
import { toBase64 } from '@/shared/lib/bytes'
import { PhoneOnlyMediaError } from '@/platform/media/errors'
import type { MediaRef } from '@/platform/mls/payload'
import { MlsChats, type MlsSealed } from '@/platform/mls/chat-engine'
import { FakeDelivery, FakeDevice } from '../../../test/support/mls-fakes'
import { waitFor } from '../../../../tests/support/wait.mjs'
import { backoffMs, type OutboxItem } from './items'
import { Outbox } from './outbox'
import { PHONE_ONLY, REQUEST_TIMEOUT_MS, classifySendError, plainSender, sendOutboxItem, type MlsSendEngine, type SendHooks } from './send'

const coded = (code: string) => Object.assign(new Error(code), { code })

const CLASSES: [string, unknown, boolean, string, true?][] = [
  ['mls not ready: waits without a try', coded('not_ready'), true, 'not_ready', true],
  ['unverified epoch', coded('unverified_epoch'), true, 'unverified_epoch'],
  ['device removed', coded('device_removed'), false, 'device_removed'],
  ['no device', coded('no_device'), false, 'device_removed'],
  ['phone-only media', new PhoneOnlyMediaError(), false, PHONE_ONLY],
  ['the phone-only text without its code', new Error(PHONE_ONLY), true, 'network'],
  ['status 0', new ApiError(0, 'offline'), true, 'offline'],
  ['429', new ApiError(429, 'rate_limited'), true, 'rate_limited'],
  ['500', new ApiError(500, 'error'), true, 'error'],
  ['503', new ApiError(503, 'unavailable'), true, 'unavailable'],
  ['403', new ApiError(403, 'forbidden'), false, 'forbidden'],
  ['409 stale epoch', new ApiError(409, 'stale_epoch'), false, 'stale_epoch'],
  ['lost file', new FileLostError(), false, 'file_lost'],
  ['fetch failure', new TypeError('fetch failed'), true, 'network'],
  ['engine busy', coded('busy'), true, 'network'],
  ['time-out', new TimeoutError(), true, 'network'],
  ['non-JSON 2xx', new BadAnswerError(200), true, 'network'],
  ['2xx without the message', new MalformedAnswerError('POST /chats/{id}/messages', 'seq', 'a number'), true, 'malformed_answer'],
  ['a thrown string', 'boom', true, 'network'],
]

describe('classifySendError', () => {
  for (const [name, err, retry, error, waiting] of CLASSES) {
    test(name, () => assert.deepEqual(classifySendError(err), { retry, error, ...(waiting ? { waiting } : {}) }))
  }
})

const MSG = { id: 'm1', seq: 1 } as Message
const MEDIA = { fileId: 'f', key: 'k', digest: 'd', size: 1, kind: 'file', mime: 'x/y' } as MediaRef

function hooks(over: Partial<SendHooks> & { listed?: boolean; engine?: MlsSendEngine | null } = {}) {
  const calls: string[] = []
  const engine: MlsSendEngine = {
    send: async (c, t, id) => (calls.push(`send ${c} ${JSON.stringify(t)} ${id}`), MSG),
    sendSticker: async (c, s, id) => (calls.push(`sticker ${c} ${s.pack}/${s.sticker} ${id}`), MSG),
    sendMedia: async (c, m, id, cap) => (calls.push(`media ${c} ${m.fileId} ${id} ${cap}`), MSG),
  }
  const h: SendHooks = {
    chatIsMls: () => over.listed,
    mlsEngine: () => (over.engine === undefined ? engine : over.engine),
    uploadSealed: async () => {
      throw new PhoneOnlyMediaError()
    },
    sendPlain: async (item) => (calls.push(`plain ${item.clientId}`), MSG),
    ...over,
  }
  return { h, calls }
}

const item = (over: Partial<OutboxItem> = {}): OutboxItem => ({ clientId: 'c1', chatId: 'ch', createdAt: 0, tries: 0, nextAt: 0, ...over })

describe('sendOutboxItem', () => {
  const ROUTES: [string, Partial<OutboxItem>, boolean | undefined, string[]][] = [
    ['text into a listed MLS chat', { body: 'hi' }, true, ['send ch "hi" c1']],
    ['no body sends the empty text', {}, true, ['send ch "" c1']],
    ['made as MLS, chat unlisted now', { mls: true }, undefined, ['send ch "" c1']],
    ['sticker', { sticker: { pack: 'p', sticker: 's' } }, true, ['sticker ch p/s c1']],
    ['forwarded media with caption', { media: MEDIA, body: 'cap' }, true, ['media ch f c1 cap']],
    ['plain chat', { body: 'hi', mls: false }, false, ['plain c1']],
    ['made plain, listed as MLS now', { mls: false }, true, ['send ch "" c1']],
  ]
  for (const [name, over, listed, want] of ROUTES) {
    test(name, async () => {
      const { h, calls } = hooks({ listed })
      assert.deepEqual(await sendOutboxItem(item(over), h), { ok: true, value: MSG })
      assert.deepEqual(calls, want)
    })
  }

  test('an unlisted chat without the mls mark waits with not_ready', async () => {
    const { h, calls } = hooks({ listed: undefined })
    assert.deepEqual(await sendOutboxItem(item(), h), { ok: false, retry: true, error: 'not_ready', waiting: true })
    assert.deepEqual(calls, [])
  })

  test('an MLS chat before the engine runs waits with not_ready', async () => {
    const { h } = hooks({ listed: true, engine: null })
    assert.deepEqual(await sendOutboxItem(item(), h), { ok: false, retry: true, error: 'not_ready', waiting: true })
  })

  test('a file into an MLS chat fails at once without retry', async () => {
    const file = { uri: 'blob:x', name: 'a', mime: 'x/y', kind: 'file' as const, extra: {} }
    const { h, calls } = hooks({ listed: true })
    assert.deepEqual(await sendOutboxItem(item({ file }), h), { ok: false, retry: false, error: PHONE_ONLY })
    assert.deepEqual(calls, [])
  })

  test('an engine send that never settles ends as a network failure', async () => {
    const stuck: MlsSendEngine = {
      send: () => new Promise(() => {}),
      sendSticker: () => new Promise(() => {}),
      sendMedia: () => new Promise(() => {}),
    }
    const { h } = hooks({ listed: true, engine: stuck, engineTimeoutMs: 20 })
    assert.deepEqual(await sendOutboxItem(item(), h), { ok: false, retry: true, error: 'network' })
  })
})

/** The clock of the time-outs and of the outbox, moved by the test: `fireNext` runs the earliest timer. */
class ManualClock implements DeadlineTimer {
  now = 0
  private next = 1
  private readonly timers = new Map<number, { at: number; fn: () => void }>()
  setTimeout(fn: () => void, ms: number): number {
    const id = this.next++
    this.timers.set(id, { at: this.now + ms, fn })
    return id
  }
  clearTimeout(handle: unknown): void {
    this.timers.delete(handle as number)
  }
  /** Moves to the earliest timer, runs it, and answers the time it ran at. */
  fireNext(): number {
    const [id, timer] = [...this.timers].reduce((a, b) => (b[1].at < a[1].at ? b : a))
    this.timers.delete(id)
    this.now = timer.at
    timer.fn()
    return this.now
  }
}

const never = <T>() => new Promise<T>(() => {})

describe('a post that never answers, on either road', () => {
  const ME = { userId: 'me', deviceId: 'd-me' }
  const BOB = { userId: 'bob', deviceId: 'd-bob' }
  const CHAT = 'chat-1'
  type Road = 'plain' | 'ordinary' | 'sealed' | 'ordinary after an empty wallet'
  const ROADS: Road[] = ['plain', 'ordinary', 'sealed', 'ordinary after an empty wallet']

  /**
   * Two texts in one chat; the first post of the first reaches the server (which keeps it under its
   * client id, as the real one does) and is never answered. The server answers a repeated client id with
   * what it stored.
   */
  function world(road: Road) {
    const clock = new ManualClock()
    const posts: string[] = []
    const stored = new Map<string, Message>()
    let hung = false
    const keep = (clientId: string, how: string, make: () => Message): Promise<Message> => {
      posts.push(`${how} ${clientId}`)
      const known = stored.get(clientId)
      if (known) return Promise.resolve(known)
      const m = make()
      stored.set(clientId, m)
      if (!hung) {
        hung = true
        return never()
      }
      return Promise.resolve(m)
    }

    let sendPlain: SendHooks['sendPlain'] = async () => assert.fail('no plain send on an encrypted road')
    let engine: MlsSendEngine | null = null
    let device: FakeDevice | null = null
    if (road === 'plain') {
      sendPlain = plainSender({
        messages: {
          send: (chatId, body) =>
            keep(body.clientId, 'post', () => ({ id: body.clientId, chatId, seq: stored.size + 1, clientId: body.clientId }) as Message),
        },
        uploadFile: async () => assert.fail('no file here'),
        timer: clock,
      })
    } else {
      device = new FakeDevice(ME)
      const delivery = new FakeDelivery()
      device.addGroup(CHAT, 1, [ME, BOB])
      delivery.states.set(CHAT, { epoch: 1, kind: 'direct', role: 'owner', devices: [ME, BOB], deliveryVerifier: true })
      delivery.push(CHAT, 'mls_commit', null)
      device.cursors.set(CHAT, 1)
      delivery.send = (chatId, ciphertext, clientId, epoch) =>
        keep(clientId, 'post', () => {
          if (epoch !== delivery.states.get(chatId)!.epoch) throw new ApiError(409, 'stale_epoch')
          return delivery.push(chatId, 'mls', null, { body: toBase64(ciphertext), senderId: 'me', clientId })
        })
      // The wallet: empty in the last road until the ordinary post began, full otherwise.
      let tokens = road === 'sealed' ? 5 : 0
      const sealed: MlsSealed | null =
        road === 'ordinary'
          ? null
          : {
              certificate: () => 'CERT',
              send: async (chatId, ciphertext, clientId) => {
                if (tokens <= 0) {
                  tokens = 5 // the wallet fills up while the ordinary post hangs
                  return null
                }
                tokens--
                return keep(clientId, 'sealed', () =>
                  delivery.push(chatId, 'mls', null, { body: toBase64(ciphertext), senderId: null, clientId }),
                )
              },
              check: async () => null,
            }
      engine = new MlsChats({ device, delivery, userId: ME.userId, deviceId: ME.deviceId, sealed })
    }
    const outbox = new Outbox<Message>({
      store: { load: async () => [], save: async () => {} },
      now: () => clock.now,
      sender: (item, route) =>
        sendOutboxItem(
          item,
          { chatIsMls: () => road !== 'plain', mlsEngine: () => engine, uploadSealed: never, sendPlain, timer: clock },
          route,
        ),
    })
    return { clock, posts, stored, outbox, device }
  }

  const WANT: Record<Road, string[]> = {
    plain: ['post a', 'post a', 'post b'],
    ordinary: ['post a', 'post a', 'post b'],
    sealed: ['sealed a', 'sealed a', 'sealed b'],
    // The hung post was an ordinary one: its retry stays ordinary though tokens are back.
    'ordinary after an empty wallet': ['post a', 'post a', 'sealed b'],
  }

  for (const road of ROADS) {
    test(`${road}: the chat is held for the request time-out and a back-off, then both texts go once, in order`, async () => {
      const w = world(road)
      await w.outbox.add({ clientId: 'a', chatId: CHAT, body: 'A', mls: road !== 'plain' })
      await w.outbox.add({ clientId: 'b', chatId: CHAT, body: 'B', mls: road !== 'plain' })
      await waitFor(() => w.posts.length === 1, 'the first post')
      const gaveUpAt = w.clock.fireNext()
      const a = await waitFor(() => w.outbox.list().find((i) => i.clientId === 'a' && i.tries === 1), 'the failed try of a')
      assert.equal(gaveUpAt, REQUEST_TIMEOUT_MS, 'the hung post is given up after the request time-out')
      assert.equal(a.nextAt, REQUEST_TIMEOUT_MS + backoffMs(1))
      assert.deepEqual(
        w.outbox.list().map((i) => i.clientId),
        ['a', 'b'],
        'b waits behind a',
      )
      w.clock.now = a.nextAt
      void w.outbox.flush()
      await waitFor(() => w.outbox.list().length === 0, 'both texts sent')
      assert.deepEqual(w.posts, WANT[road])
      assert.deepEqual([...w.stored.keys()], ['a', 'b'], 'each text stored once, a first')
      if (w.device) {
        const texts = w.device.stored(CHAT).filter((e) => e.kind === 'message')
        assert.equal(texts.length, 2, 'each text recorded once on the device')
      }
    })
  }
})
