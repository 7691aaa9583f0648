import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { ApiError } from '@/platform/api/errors'
import { composerModeOf, failedRowOf, isMuted, setBlocked, setMuted, submitText, type Editing, type SendDeps } from './actions'

/** A composer whose setters and calls are recorded. */
function composer(over: Partial<SendDeps> = {}) {
  const log: string[] = []
  const state = { text: over.text ?? '  hello  ', editing: over.editing ?? (null as Editing | null), errors: [] as string[] }
  const deps: SendDeps = {
    chat: { id: 'c1', mls: false, secret: false },
    mlsState: 'on',
    text: state.text,
    editing: state.editing,
    setText: (t) => {
      state.text = typeof t === 'function' ? t(state.text) : t
      log.push(`text:${state.text}`)
    },
    setEditing: (e) => (log.push(`editing:${e ? e.messageId : 'none'}`), (state.editing = e)),
    showError: (k) => (log.push(`error:${k}`), state.errors.push(k)),
    sendText: async (_c, body) => void log.push(`send:${body}`),
    editMessage: async (_c, id, body) => void log.push(`edit:${id}:${body}`),
    loadMessages: async () => void log.push('reload'),
    ...over,
  }
  return { deps, state, log }
}

describe('sending and editing', () => {
  test('a send keeps the text until the outbox has stored it; a store that fails keeps it and says so', async () => {
    let stored!: () => void
    const ok = composer()
    ok.deps.sendText = (_c, body) =>
      new Promise((resolve) => {
        stored = () => resolve(void ok.log.push(`send:${body}`))
      })
    const submitting = { current: false }
    const first = submitText({ ...ok.deps, submitting })
    assert.equal(ok.state.text, '  hello  ', 'the field holds the text while it is being stored')
    assert.equal(await submitText({ ...ok.deps, submitting }), 'busy', 'a second Enter meanwhile sends nothing')
    stored()
    assert.equal(await first, 'sent')
    assert.deepEqual(ok.log, ['send:hello', 'text:'])
    assert.equal(submitting.current, false)

    const typedOn = composer()
    typedOn.deps.sendText = async () => void (typedOn.state.text = '  hello  and more')
    assert.equal(await submitText(typedOn.deps), 'sent')
    assert.equal(typedOn.state.text, '  hello  and more', 'what was typed meanwhile stays')

    const bad = composer({ sendText: async () => Promise.reject(new Error('the storage is full')) })
    assert.equal(await submitText(bad.deps), 'failed')
    assert.deepEqual(bad.log, ['error:somethingWrong'])
    assert.equal(bad.state.text, '  hello  ')
  })

  test('an accepted edit ends editing, clears the field and reads the messages again', async () => {
    const c = composer({ editing: { messageId: 'm1' } })
    assert.equal(await submitText(c.deps), 'edited')
    assert.deepEqual(c.log, ['edit:m1:hello', 'editing:none', 'text:', 'reload'])
  })

  test('a failed edit stays an edit: the text and the editing mode are kept, so Enter retries the edit', async () => {
    let fail = true
    const c = composer({
      editing: { messageId: 'm1' },
      editMessage: async (_c, id, body) => {
        if (fail) throw new TypeError('Failed to fetch')
        c.log.push(`edit:${id}:${body}`)
      },
    })
    assert.equal(await submitText(c.deps), 'failed')
    assert.deepEqual(c.state, { text: '  hello  ', editing: { messageId: 'm1' }, errors: ['somethingWrong'] })
    assert.equal(
      c.log.some((l) => l.startsWith('send:')),
      false,
      'never sent as a new message',
    )
    fail = false
    assert.equal(await submitText({ ...c.deps, text: c.state.text, editing: c.state.editing }), 'edited')
    assert.equal(c.log.filter((l) => l.startsWith('send:')).length, 0)
  })

  test('empty text, MLS chats while MLS is off, and legacy secret chats send nothing', async () => {
    const CASES: [Partial<SendDeps>, string, string[]][] = [
      [{ text: '   ' }, 'empty', []],
      [{ chat: { id: 'c1', mls: true, secret: false }, mlsState: 'off' }, 'refused', ['error:mlsPhoneOnly']],
      [{ chat: { id: 'c1', mls: false, secret: true } }, 'refused', ['error:secretPhoneOnly']],
    ]
    for (const [over, outcome, log] of CASES) {
      const c = composer(over)
      assert.equal(await submitText(c.deps), outcome)
      assert.deepEqual(c.log, log)
    }
  })
})

describe('block and mute change the view only after the server accepted', () => {
  test('setBlocked', async () => {
    const shown: boolean[] = []
    const errors: string[] = []
    const d = { setBlocked: (b: boolean) => shown.push(b), showError: (k: string) => errors.push(k) }
    const calls: string[] = []
    const api = {
      block: async (id: string) => void calls.push(`block ${id}`),
      unblock: async () => Promise.reject(new ApiError(500, 'error')),
    }
    assert.equal(await setBlocked(api, 'u2', true, d), true)
    assert.equal(await setBlocked(api, 'u2', false, d), false)
    assert.deepEqual(shown, [true], 'the failed unblock left the peer blocked')
    assert.deepEqual(errors, ['somethingWrong'])
    assert.deepEqual(calls, ['block u2'])
  })

  test('setMuted', async () => {
    const hours: number[] = []
    let refreshed = 0
    const errors: string[] = []
    const d = { refreshChats: () => void refreshed++, showError: (k: string) => errors.push(k) }
    const api = {
      muteChat: async (_id: string, h: number) => {
        hours.push(h)
        if (h === 0) throw new ApiError(429, 'rate_limited')
        return { notifyMutedUntil: '2030-01-01T08:00:00.000Z' }
      },
    }
    assert.equal(await setMuted(api, 'c1', true, d), true)
    assert.equal(await setMuted(api, 'c1', false, d), false)
    assert.deepEqual([hours, refreshed, errors], [[8, 0], 1, ['rateLimited']])
  })

  test('isMuted', () => {
    const now = Date.parse('2030-01-01T00:00:00Z')
    assert.equal(isMuted({ notifyMutedUntil: '2030-01-01T08:00:00Z' }, now), true)
    assert.equal(isMuted({ notifyMutedUntil: '2029-12-31T08:00:00Z' }, now), false)
    assert.equal(isMuted({ notifyMutedUntil: null }, now), false)
    assert.equal(isMuted({ notifyMutedUntil: 'garbage' }, now), false)
  })
})

test('composer offers: MLS chats on the desktop take text and stickers only; legacy secret chats neither files, voice nor stickers', () => {
  const CASES: [{ mls: boolean; secret: boolean }, boolean, [boolean, boolean, boolean]][] = [
    [{ mls: false, secret: false }, true, [false, false, true]],
    [{ mls: true, secret: false }, true, [true, true, true]],
    [{ mls: true, secret: true }, true, [true, true, true]],
    [{ mls: true, secret: false }, false, [false, true, true]],
    [{ mls: false, secret: true }, true, [true, false, false]],
    [{ mls: false, secret: true }, false, [true, false, false]],
  ]
  for (const [chat, desktop, [plainOnly, filesOnly, stickers]] of CASES) {
    assert.deepEqual(composerModeOf(chat, desktop), { plainOnly, filesOnly, stickers }, JSON.stringify([chat, desktop]))
  }
})

test('failed rows: end-to-end files say why and offer discard only; other failures name their error', () => {
  assert.deepEqual(failedRowOf('end_to_end_media_phone_only'), { text: 'secretNoFiles', canRetry: false })
  assert.deepEqual(failedRowOf('cannot_message'), { text: 'cannotMessage', canRetry: true })
  assert.deepEqual(failedRowOf('http_500'), { text: 'notSent', canRetry: true })
  assert.deepEqual(failedRowOf(undefined), { text: 'notSent', canRetry: true })
})
