// Routing of one item (engine or plain path) and the table that decides which failures are retried.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import type { Message } from '@/platform/api/contract/messages'
import { MalformedAnswerError } from '@/platform/api/check'
import { ApiError, BadAnswerError } from '@/platform/api/errors'
import { FileLostError } from '@/platform/api/client'
import { TimeoutError } from '@/shared/lib/deadline'
import { PhoneOnlyMediaError } from '@/platform/media/errors'
import type { MediaRef } from '@/platform/mls/payload'
import type { OutboxItem } from './items'
import { PHONE_ONLY, classifySendError, sendOutboxItem, type MlsSendEngine, type SendHooks } from './send'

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
