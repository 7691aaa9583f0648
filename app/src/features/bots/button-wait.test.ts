import assert from 'node:assert/strict'
import { test } from 'node:test'
import { BOT_ANSWER_WAIT_MS, BotButtonWait } from './button-wait'

/** A wait whose callbacks the test answers by hand, on a clock the test moves. */
function rig() {
  const calls: { messageId: string; data: string; resolve: (q: string) => void; reject: (e: unknown) => void }[] = []
  const timers = new Map<number, { run: () => void; at: number }>()
  const errors: unknown[] = []
  let now = 0
  let nextTimer = 1
  const wait = new BotButtonWait({
    tap: (messageId, data) => new Promise((resolve, reject) => calls.push({ messageId, data, resolve, reject })),
    onError: (e) => errors.push(e),
    setTimer: (run, ms) => {
      timers.set(nextTimer, { run, at: now + ms })
      return nextTimer++
    },
    clearTimer: (id) => void timers.delete(id as number),
  })
  const advance = (ms: number) => {
    now += ms
    for (const [id, t] of [...timers]) {
      if (t.at > now) continue
      timers.delete(id)
      t.run()
    }
  }
  const settle = () => new Promise((r) => setImmediate(r))
  return { wait, calls, errors, timers, advance, settle }
}

test("an answer frame that overtakes the callback's answer still ends the wait", async () => {
  const { wait, calls, timers, settle } = rig()
  wait.press('m1', 'tea')
  assert.deepEqual(wait.getSnapshot(), { messageId: 'm1', data: 'tea' })
  wait.answered('q1')
  calls[0]!.resolve('q1')
  await settle()
  assert.equal(wait.getSnapshot(), null)
  assert.equal(timers.size, 0, 'the time-out is cancelled')
})

test('the wait: one button at a time, ended by its own answer, a failure or the time-out', async () => {
  const { wait, calls, errors, advance, settle } = rig()
  wait.press('m1', 'tea')
  wait.press('m2', 'juice')
  assert.equal(calls.length, 1, 'a second button is ignored while one waits')

  calls[0]!.resolve('q1')
  await settle()
  wait.answered('other')
  assert.notEqual(wait.getSnapshot(), null, "another query's answer leaves it waiting")
  wait.answered('q1')
  assert.equal(wait.getSnapshot(), null)

  wait.press('m1', 'juice')
  calls[1]!.reject(Object.assign(new Error('gone'), { status: 404 }))
  await settle()
  assert.equal(wait.getSnapshot(), null)
  assert.equal(errors.length, 1)

  wait.press('m1', 'tea')
  advance(BOT_ANSWER_WAIT_MS - 1)
  assert.notEqual(wait.getSnapshot(), null)
  advance(1)
  assert.equal(wait.getSnapshot(), null, 'cleared after 10 seconds without an answer')
  // The callback's answer after the time-out does not bring the mark back, nor does a later frame
  // end a new wait that is not its own.
  wait.press('m2', 'alert')
  calls[2]!.resolve('q3')
  await settle()
  assert.deepEqual(wait.getSnapshot(), { messageId: 'm2', data: 'alert' })
  calls[3]!.resolve('q4')
  await settle()
  wait.answered('q3')
  assert.deepEqual(wait.getSnapshot(), { messageId: 'm2', data: 'alert' })
  wait.answered('q4')
  assert.equal(wait.getSnapshot(), null)
})
