import assert from 'node:assert/strict'
import { describe, test } from 'node:test'

import { LinkGoneError } from './errors'
import { LinkDeviceFlow, linkDeviceView, type LinkDeviceSnapshot, type RunCallbacks } from './link-device-model'
import { thisDeviceName, thisPlatform, type NewDeviceResult } from './new-device'

const EMPTY: LinkDeviceSnapshot = { code: null, progress: null, session: null, result: null, error: null }
const SESSION = { userId: 'u1', token: 't1', deviceId: 'session' }
const result = (history: 'imported' | 'failed'): NewDeviceResult => ({
  ...SESSION,
  history: history === 'imported' ? { result: 'imported', via: 'relay', bytes: 10 } : { result: 'failed', via: 'none', bytes: 0 },
})

describe('LinkDevice view', () => {
  const NOW = 1_000_000
  const CODE = { url: 'vesket://link?v=1', expiresAt: NOW + 65_400 }
  const CASES: [name: string, s: Partial<LinkDeviceSnapshot>, width: number, want: ReturnType<typeof linkDeviceView>][] = [
    ['view-1 nothing yet', {}, 800, { kind: 'starting' }],
    ['view-2 a code', { code: CODE, progress: { step: 'waiting' } }, 800, { kind: 'code', url: CODE.url, qrSize: 360, renewsInMs: 65_400 }],
    ['view-3 a narrow window', { code: CODE }, 300, { kind: 'code', url: CODE.url, qrSize: 260, renewsInMs: 65_400 }],
    [
      'view-4 a code past its time',
      { code: { ...CODE, expiresAt: NOW - 5 } },
      800,
      { kind: 'code', url: CODE.url, qrSize: 360, renewsInMs: 0 },
    ],
    [
      'view-5 joined, no session yet',
      { code: CODE, progress: { step: 'joined' } },
      800,
      { kind: 'receiving', line: { key: 'linkDone' }, canSkip: false },
    ],
    [
      'view-6 receiving',
      { code: CODE, session: SESSION, progress: { step: 'history', bytes: 5, total: 9 } },
      800,
      { kind: 'receiving', line: { key: 'linkReceivingHistory', done: 5, total: 9 }, canSkip: true },
    ],
    ['view-7 history failed', { session: SESSION, progress: { step: 'joined' }, result: result('failed') }, 800, { kind: 'historyFailed' }],
    ['view-8 an error wins', { code: CODE, error: 'linkRefused', result: result('failed') }, 800, { kind: 'error', text: 'linkRefused' }],
    [
      'view-9 imported',
      { session: SESSION, result: result('imported') },
      800,
      { kind: 'receiving', line: { key: 'linkDone' }, canSkip: true },
    ],
  ]
  for (const [name, s, width, want] of CASES) {
    test(name, () => assert.deepEqual(linkDeviceView({ ...EMPTY, ...s }, NOW, width), want))
  }
})

/** A flow whose runs the test settles by hand. */
function harness() {
  const runs: { callbacks: RunCallbacks; resolve(r: NewDeviceResult): void; reject(e: unknown): void }[] = []
  const signedIn: string[] = []
  const ended: string[] = []
  /** The keychain's answers to the next sign-ins: true takes the token, false refuses it. */
  const keychain: boolean[] = []
  const flow = new LinkDeviceFlow({
    run: (callbacks) =>
      new Promise((resolve, reject) => {
        runs.push({ callbacks, resolve, reject })
      }),
    signIn: async (token, userId) => {
      signedIn.push(`${userId}:${token}`)
      if (keychain.shift() === false) throw { code: 'keychain', message: 'keychain: the collection is locked' }
    },
    endSession: async (token) => void ended.push(token),
  })
  const settle = () => new Promise((r) => setTimeout(r, 0))
  return { flow, runs, signedIn, ended, keychain, settle }
}

describe('LinkDevice runs', () => {
  test('an imported history signs in at once; a failed one waits for "Link"', async () => {
    const { flow, runs, signedIn, settle } = harness()
    flow.start()
    runs[0]!.resolve(result('imported'))
    await settle()
    assert.deepEqual(signedIn, ['u1:t1'])
    flow.start()
    runs[1]!.resolve(result('failed'))
    await settle()
    assert.deepEqual(signedIn, ['u1:t1'])
    flow.confirm()
    assert.deepEqual(signedIn, ['u1:t1', 'u1:t1'])
  })

  test('skipping before the early session does nothing; after it, aborts the run and signs in', async () => {
    const { flow, runs, signedIn } = harness()
    flow.start()
    runs[0]!.callbacks.onProgress({ step: 'joined' })
    flow.skipHistory()
    assert.equal(runs[0]!.callbacks.signal.aborted, false)
    runs[0]!.callbacks.onSession(SESSION)
    flow.skipHistory()
    assert.equal(runs[0]!.callbacks.signal.aborted, true)
    assert.deepEqual(signedIn, ['u1:t1'])
  })

  test('try again aborts the old run, clears what it showed, and ignores its late results', async () => {
    const { flow, runs, signedIn, settle } = harness()
    flow.start()
    runs[0]!.callbacks.onCode('code-1', 5)
    runs[0]!.reject(new LinkGoneError())
    await settle()
    assert.equal(flow.getSnapshot().error, 'linkExpired')
    flow.start()
    assert.equal(runs[0]!.callbacks.signal.aborted, true)
    assert.deepEqual(flow.getSnapshot(), EMPTY)
    runs[0]!.callbacks.onCode('late', 9)
    runs[1]!.callbacks.onCode('code-2', 7)
    assert.deepEqual(flow.getSnapshot().code, { url: 'code-2', expiresAt: 7 })
    flow.leave()
    assert.equal(runs[1]!.callbacks.signal.aborted, true)
    runs[1]!.resolve(result('imported'))
    await settle()
    assert.deepEqual(signedIn, [], 'an aborted run never signs in')
  })

  test('a sign-in the keychain refuses shows its error; try again signs in with the same session, and leaving then ends nothing', async () => {
    const { flow, runs, signedIn, ended, keychain, settle } = harness()
    keychain.push(false, true)
    flow.start()
    runs[0]!.callbacks.onSession(SESSION)
    runs[0]!.resolve(result('imported'))
    await settle()
    assert.deepEqual(linkDeviceView(flow.getSnapshot(), 0, 800), { kind: 'error', text: 'keyringLocked' })
    flow.tryAgain()
    await settle()
    assert.equal(runs.length, 1, 'no new run: the link stands')
    assert.deepEqual(signedIn, ['u1:t1', 'u1:t1'])
    assert.equal(flow.getSnapshot().error, null)
    flow.leave()
    await settle()
    assert.deepEqual(ended, [], 'the session is in use')
  })

  for (const [name, giveUp] of [
    ['leaving the screen', (flow: LinkDeviceFlow) => flow.leave()],
    ['a new run', (flow: LinkDeviceFlow) => flow.start()],
  ] as const) {
    test(`giving up after a refused sign-in (${name}) ends the issued session on the server`, async () => {
      const { flow, runs, ended, keychain, settle } = harness()
      keychain.push(false)
      flow.start()
      runs[0]!.resolve(result('failed'))
      await settle()
      flow.confirm()
      await settle()
      assert.equal(flow.getSnapshot().error, 'keyringLocked')
      giveUp(flow)
      await settle()
      assert.deepEqual(ended, ['t1'])
    })
  }

  test('leaving while the history arrives ends the early session; leaving during a sign-in that then fails ends it too', async () => {
    const { flow, runs, ended, keychain, settle } = harness()
    flow.start()
    runs[0]!.callbacks.onSession(SESSION)
    flow.leave()
    await settle()
    assert.deepEqual(ended, ['t1'])
    keychain.push(false)
    flow.start()
    runs[1]!.callbacks.onSession({ ...SESSION, token: 't2' })
    flow.skipHistory()
    flow.leave()
    await settle()
    assert.deepEqual(ended, ['t1', 't2'])
  })
})

test('device name and platform from the browser identification', () => {
  const mac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15'
  const linux = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15'
  const windows = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36'
  const android = 'Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36'
  assert.deepEqual([thisDeviceName(mac, true), thisPlatform(mac, true)], ['Vesket Desktop · macOS', 'macos'])
  assert.deepEqual([thisDeviceName(linux, true), thisPlatform(linux, true)], ['Vesket Desktop · Linux', 'linux'])
  assert.deepEqual([thisDeviceName(windows, true), thisPlatform(windows, true)], ['Vesket Desktop · Windows', 'windows'])
  assert.deepEqual(thisPlatform(android, true), 'windows')
  // The same page in a plain browser (as here, without the shell) is no desktop.
  assert.deepEqual([thisDeviceName(linux), thisPlatform(linux)], ['Vesket Web · Linux', 'web'])
  assert.deepEqual([thisDeviceName(windows, false), thisPlatform(windows, false)], ['Vesket Web · Windows', 'web'])
})
