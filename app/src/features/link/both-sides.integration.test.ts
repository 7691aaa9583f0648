// Both sides of a link for real: the new device's flow drives the shell's link commands in
// vesket-core-host (with a keyring for the session token), the approving flow runs here, and both talk
// to the test server over HTTPS. The host is required (see native-link.integration.test.ts).

import assert from 'node:assert/strict'
import { after, afterEach, before, beforeEach, describe, test } from 'node:test'

import { startHarness, type Harness } from '../../../../testserver/src/testing'
import { CoreHost, freshHome, requireCoreHost, startKeyring, type Keyring } from '../../../test/support/core-host'
import { memoryValues } from '../../../test/support/memory-values'
import { keychainStorage } from '@/platform/desktop/secure-storage'
import { approveLink, approvingE2E } from './approve'
import { linkErrorKey } from './error-key'
import { parseLinkCode } from './link-code'
import { linkKeysOver } from './native-keys'
import { linkAsNewDevice, newDeviceE2E, thisDeviceName, type NewDeviceResult } from './new-device'
import { httpLinkServer, type LinkServer } from './server'

let h: Harness
let keyring: Keyring
let home: ReturnType<typeof freshHome>
let host: CoreHost
before(async () => {
  requireCoreHost()
  h = await startHarness()
  keyring = await startKeyring()
})
after(async () => {
  await keyring?.stop()
  await h?.close()
})
beforeEach(async () => {
  await h.control('POST', 'links/config', { reset: true, maxWaitMs: 2000 })
  await h.control('DELETE', 'net/rules')
  home = freshHome()
  host = new CoreHost({ PATH: process.env.PATH, HOME: home.home, XDG_DATA_HOME: home.dataHome, ...keyring.env })
})
/** Ends the approvals a test left waiting, so that none of them takes a fault meant for the next test. */
let approvals = new AbortController()
afterEach(async () => {
  approvals.abort(new Error('the test ended'))
  approvals = new AbortController()
  await host.close()
  home.remove()
})

const sleeps: number[] = []
const serverFor = (token: () => string | null): LinkServer =>
  httpLinkServer({ baseUrl: h.origin, sessionToken: token, fetch: h.fetch, sleep: async (ms) => void sleeps.push(ms) })

interface Run {
  device: Promise<NewDeviceResult>
  approval: Promise<unknown>
  values: ReturnType<typeof memoryValues>
  phoneValues: ReturnType<typeof memoryValues>
  phone: { userId: string; token: string }
  codes: string[]
}

/**
 * The desktop links itself; the phone approves its code number `approveCode` (0 = the first), sealing
 * the approval for `approveAs` (its own user id by default).
 */
async function link(
  options: { approveCode?: number; approveAs?: string; history?: Record<string, string>; signal?: AbortSignal } = {},
): Promise<Run> {
  const phone = await h.user()
  const phoneValues = memoryValues(options.history ?? { [`zelk.cache.chats.${phone.userId}`]: '[{"id":"c1"}]' })
  const values = memoryValues()
  const codes: string[] = []
  let approve: (url: string) => void = () => {}
  const approval = new Promise<unknown>((resolve, reject) => {
    approve = (url) => {
      const code = parseLinkCode(url)
      assert.ok(code)
      approveLink({
        server: serverFor(() => phone.token),
        e2e: approvingE2E(phone.userId, phoneValues),
        code,
        userId: options.approveAs ?? phone.userId,
        joinTimeoutMs: 5000,
        signal: approvals.signal,
      }).then(resolve, reject)
    }
  })
  approval.catch(() => {})
  const device = linkAsNewDevice({
    server: serverFor(() => null),
    e2e: newDeviceE2E(values),
    keys: linkKeysOver(host.invoke),
    name: thisDeviceName('', true),
    platform: 'windows',
    ...(options.signal ? { signal: options.signal } : {}),
    onCode: (url) => {
      codes.push(url)
      if (codes.length - 1 === (options.approveCode ?? 0)) approve(url)
    },
  })
  device.catch(() => {})
  return { device, approval, values, phoneValues, phone, codes }
}

/** Signs the new device in as the app state does: the token into the keychain. */
async function signIn(result: NewDeviceResult): Promise<void> {
  const keychain = keychainStorage(host.invoke)
  await keychain.secureSet('zelk.token', result.token)
  assert.equal(await keychain.secureGet('zelk.token'), result.token)
  const me = await h.fetch(`${h.origin}/me`, { headers: { authorization: `Bearer ${(await keychain.secureGet('zelk.token'))!}` } })
  assert.equal((await me.json()).id, result.userId)
}

const sessions = async (token: string) =>
  (await (await h.fetch(`${h.origin}/me/sessions`, { headers: { authorization: `Bearer ${token}` } })).json()) as unknown[]

describe('the desktop links to a phone', () => {
  test("signed in with the phone's cached chats imported", async () => {
    const r = await link()
    const result = await r.device
    await r.approval
    assert.equal(result.history.result, 'imported')
    await signIn(result)
    assert.deepEqual(Object.fromEntries(r.values.map), Object.fromEntries(r.phoneValues.map))
    assert.equal(r.codes.length, 1)
    assert.ok(r.codes[0]!.startsWith('vesket://link?v=1&id='))
  })

  test('an approval for another account than the server reports: unverified, and its session ended', async () => {
    const r = await link({ approveAs: 'someone-else' })
    const err = await r.device.catch((e: unknown) => e)
    assert.equal(linkErrorKey(err), 'linkUnverified')
    assert.equal((await sessions(r.phone.token)).length, 1)
  })

  const FAILURES: [name: string, setUp: () => Promise<unknown>, approveCode: number, want: string][] = [
    [
      'refused (404 link_refused)',
      () =>
        h.control('POST', 'net/rules', {
          action: 'fail',
          method: 'GET',
          path: '/devices/links/*',
          status: 404,
          body: { error: 'link_refused' },
          count: 1,
        }),
      9,
      'linkRefused',
    ],
    [
      '410 once: a new code, silently',
      () => h.control('POST', 'net/rules', { action: 'fail', method: 'GET', path: '/devices/links/*', status: 410, count: 1 }),
      1,
      'imported',
    ],
    [
      '429',
      () =>
        h.control('POST', 'net/rules', {
          action: 'fail',
          method: 'POST',
          path: '/devices/links',
          status: 429,
          body: { error: 'rate_limited' },
          count: 1,
        }),
      0,
      'rateLimited',
    ],
    [
      'chunk dropped once',
      () => h.control('POST', 'net/rules', { action: 'cut', method: 'GET', path: '/devices/links/*/history/0', count: 1 }),
      0,
      'imported',
    ],
    [
      'chunk dropped four times',
      () => h.control('POST', 'net/rules', { action: 'cut', method: 'GET', path: '/devices/links/*/history/0', count: 4 }),
      0,
      'failed',
    ],
  ]
  for (const [name, setUp, approveCode, want] of FAILURES) {
    test(`injected: ${name}`, async () => {
      sleeps.length = 0
      await setUp()
      const r = await link({ approveCode })
      const outcome = await r.device.then(
        (result) => result.history.result,
        (e: unknown) => linkErrorKey(e),
      )
      assert.equal(outcome, want)
      if (name.startsWith('chunk')) {
        assert.equal(sleeps[0], 1000)
        const result = await r.device
        await signIn(result) // sign-in is offered either way
      }
    })
  }

  test('injected: too many devices, shown on the phone', async () => {
    await h.control('POST', 'links/config', { maxDevices: 1 })
    const controller = new AbortController()
    const r = await link({ signal: controller.signal })
    assert.equal(linkErrorKey(await r.approval.catch((e: unknown) => e)), 'linkTooMany')
    assert.equal(r.codes.length, 1, 'the desktop keeps its code')
    controller.abort(new Error('left the screen'))
    await assert.rejects(r.device, /left the screen/)
  })
})
