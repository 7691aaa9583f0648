// Both linking flows against the test server over HTTPS: the new device (its key holder in the page,
// on a clock the test moves) and the approving device, each with its own page storage.

import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, test } from 'node:test'

import { startHarness, type Harness } from '../../../../testserver/src/testing'
import { waitFor } from '../../../../tests/support/wait.mjs'
import { memoryValues } from '../../../test/support/memory-values'
import { pageLinkKeys } from '../../../test/support/page-link-keys'
import { approveLink, approvingE2E, reviewLink, type ApproveLinkOptions, type ApproveProgress } from './approve'
import { toBase64Url } from './bytes'
import { linkErrorKey } from './error-key'
import { LinkGoneError, LinkHttpError, LinkProtocolError } from './errors'
import { generateKeyPair } from './hpke'
import { sealJoinRequest } from './join-request'
import { checkLanUrl } from './lan'
import { parseLinkCode } from './link-code'
import type { LinkKeys } from './native-keys'
import { linkAsNewDevice, newDeviceE2E, type LinkProgress, type NewDeviceResult } from './new-device'
import { httpLinkServer, LONG_POLL_TIMEOUT_MS, type LinkServer } from './server'

let h: Harness
before(async () => {
  h = await startHarness()
})
after(() => h.close())
beforeEach(async () => {
  await h.control('POST', 'links/config', { reset: true, maxWaitMs: 2000 })
  await h.control('DELETE', 'net/rules')
})

const sleeps: number[] = []
type Timer = (fire: () => void, ms: number) => () => void
const serverFor = (token: () => string | null, timer?: Timer): LinkServer =>
  httpLinkServer({
    baseUrl: h.origin,
    sessionToken: token,
    fetch: h.fetch,
    sleep: async (ms) => {
      sleeps.push(ms)
    },
    ...(timer ? { timer } : {}),
  })

/** Request time limits that run out when the test says so. */
function manualTimers() {
  const pending = new Set<{ fire: () => void; ms: number }>()
  return {
    timer: ((fire, ms) => {
      const entry = { fire, ms }
      pending.add(entry)
      return () => pending.delete(entry)
    }) as Timer,
    /** Runs out every pending limit of `ms`; answers how many. */
    runOut(ms: number): number {
      const due = [...pending].filter((e) => e.ms === ms)
      for (const e of due) {
        pending.delete(e)
        e.fire()
      }
      return due.length
    },
  }
}

/** The next `count` requests (method GET) of `path` get no answer at all. */
const hang = (path: string, count = 1) => h.control('POST', 'net/rules', { method: 'GET', path, action: 'hang', count })
/** Waits until the server has left `n` requests hanging in all. */
async function hanging(n: number): Promise<void> {
  const fired = async () => ((await h.control('GET', 'net/rules')) as { fired: number }[]).reduce((sum, r) => sum + r.fired, 0)
  await waitFor(async () => (await fired()) >= n, `${n} requests left hanging`)
}

/** The approver's cached chats, plus entries that must not travel. */
function approverCaches(userId: string) {
  return {
    [`zelk.cache.chats.${userId}`]: JSON.stringify([{ id: 'c1', title: 'سلام' }]),
    [`zelk.cache.msgs.${userId}.c1`]: JSON.stringify([{ seq: 1, body: 'Silav' }]),
    [`zelk.cache.msgs.${userId}.c2`]: 'x'.repeat(2000),
    'zelk.cache.chats.someone-else': '[]',
    [`zelk.cache.msgsX${userId}.c1`]: '[]',
    'zelk.lang': 'ckb',
  }
}

/** Codes as the new device shows them, awaited in order. */
function codes() {
  const urls: string[] = []
  const waiting: (() => void)[] = []
  return {
    urls,
    push(url: string) {
      urls.push(url)
      waiting.splice(0).forEach((wake) => wake())
    },
    async nth(i: number): Promise<string> {
      while (urls.length <= i) await new Promise<void>((resolve) => waiting.push(resolve))
      return urls[i]!
    },
  }
}

async function newDevice(keys: LinkKeys, options: { maxCodes?: number; signal?: AbortSignal; timer?: Timer; now?: () => number } = {}) {
  const shown = codes()
  const values = memoryValues()
  const progress: LinkProgress[] = []
  const { timer, ...rest } = options
  const run = linkAsNewDevice({
    server: serverFor(() => null, timer),
    e2e: newDeviceE2E(values),
    keys,
    name: 'Vesket Desktop · Windows',
    platform: 'windows',
    onCode: (url) => shown.push(url),
    onProgress: (p) => progress.push(p),
    ...rest,
  })
  run.catch(() => {})
  return { run, shown, values, progress }
}

async function approver(timer?: Timer) {
  const user = await h.user()
  const values = memoryValues(approverCaches(user.userId))
  const server = serverFor(() => user.token, timer)
  return {
    ...user,
    values,
    server,
    approve(url: string, extra: Partial<Pick<ApproveLinkOptions, 'joinTimeoutMs' | 'now' | 'makeLanSink'>> = {}) {
      const code = parseLinkCode(url)
      assert.ok(code)
      const steps: ApproveProgress[] = []
      const result = approveLink({
        server,
        e2e: approvingE2E(user.userId, values),
        code,
        userId: user.userId,
        onProgress: (p) => steps.push(p),
        ...extra,
      })
      return { result, steps }
    },
  }
}

const sessionsOf = async (token: string) =>
  (await (await h.fetch(`${h.origin}/me/sessions`, { headers: { authorization: `Bearer ${token}` } })).json()) as {
    name: string
    linked: boolean
  }[]

describe('linking over the relay', () => {
  test("the new device signs in with the approver's cached chats and nothing else", async () => {
    const clock = { now: 0 }
    const device = await newDevice(pageLinkKeys(clock))
    const phone = await approver()
    const url = await device.shown.nth(0)
    const details = await reviewLink(phone.server, parseLinkCode(url)!)
    assert.deepEqual([details.name, details.platform], ['Vesket Desktop · Windows', 'windows'])
    const { result, steps } = phone.approve(url)
    const approved = await result
    const linked: NewDeviceResult = await device.run

    assert.equal(linked.userId, phone.userId)
    assert.equal(linked.deviceId, 'session')
    const moved = [...phone.values.map].filter(
      ([k]) => k.startsWith(`zelk.cache.chats.${phone.userId}`) || k.startsWith(`zelk.cache.msgs.${phone.userId}.`),
    )
    assert.deepEqual([...device.values.map].sort(), moved.sort())
    assert.deepEqual(linked.history, { result: 'imported', via: 'relay', bytes: approved.historyBytes })
    assert.deepEqual([approved.via, approved.groups, approved.skippedGroups], ['relay', 0, 0])
    assert.deepEqual(
      steps.map((s) => s.step),
      ['waiting', 'groups', 'history', 'done'],
    )
    assert.deepEqual(
      device.progress.map((p) => p.step),
      ['waiting', 'joined', 'history'],
    )
    assert.deepEqual(device.progress.at(-1), { step: 'history', bytes: approved.historyBytes, total: approved.historyBytes })

    const me = await (await h.fetch(`${h.origin}/me`, { headers: { authorization: `Bearer ${linked.token}` } })).json()
    assert.equal(me.id, phone.userId, 'the issued token is a session of the account')
    assert.deepEqual(
      (await sessionsOf(phone.token)).map((s) => [s.name, s.linked]),
      [
        ['test', false],
        ['Vesket Desktop · Windows', true],
      ],
    )
  })

  test("an approval after the code's lifetime: a new code appears silently, the unusable session is ended", async () => {
    const clock = { now: 0 }
    const keys = pageLinkKeys(clock)
    const device = await newDevice(keys)
    const phone = await approver()
    const first = await device.shown.nth(0)
    clock.now += 301_000
    const late = phone.approve(first).result
    const second = await device.shown.nth(1)
    await assert.rejects(late, (e) => e instanceof LinkGoneError && e.reason === 'expired')
    assert.notEqual(second, first)
    assert.equal((await sessionsOf(phone.token)).length, 1, 'no orphan session left on the account')
    await phone.approve(second).result
    const linked = await device.run
    assert.equal(linked.history.result, 'imported')
    assert.equal(keys.begun, 2)
  })

  test('another key on the server for the code: unverified, and nothing is approved', async () => {
    const phone = await approver()
    const started = await serverFor(() => null).start(toBase64Url(generateKeyPair().publicKey), 'Evil', 'web')
    const code = { linkId: started.linkId, publicKey: generateKeyPair().publicKey }
    const err = await reviewLink(phone.server, code).catch((e: unknown) => e)
    assert.ok(err instanceof LinkProtocolError && err.code === 'wrong_link')
    assert.equal(err.message, 'the server holds another key for this code')
    assert.equal(linkErrorKey(err), 'linkUnverified')
    assert.equal((await phone.server.details(started.linkId)).name, 'Evil', 'the link is still waiting for an approval')
  })

  test('no join request within the time limit: expired', async () => {
    const device = await newDevice(pageLinkKeys({ now: 0 }))
    const phone = await approver()
    const url = await device.shown.nth(0)
    let t = 0
    const now = () => (t++ === 0 ? 0 : 600_001)
    await h.control('POST', 'net/rules', { action: 'fail', method: 'PUT', path: '/devices/links/*', status: 503, count: 1 })
    const { result } = phone.approve(url, { now })
    await assert.rejects(result, (e) => e instanceof LinkGoneError && e.reason === 'expired')
    await assert.rejects(device.run, (e) => e instanceof LinkHttpError && e.status === 503)
  })
})

describe('the local-network sink', () => {
  const TOKEN = 'abcdefghijklmnop'
  const CASES: [name: string, lanUrl: string, sinkWorks: boolean, via: 'lan' | 'relay'][] = [
    ['sink-1 a private inbox that answers', `http://192.168.1.2:9000/${TOKEN}`, true, 'lan'],
    ['sink-2 a private inbox that fails', `http://10.0.0.2:9000/${TOKEN}`, false, 'relay'],
    ['sink-3 a public address', `http://8.8.8.8:9000/${TOKEN}`, true, 'relay'],
    ['sink-4 octal-looking octets', `http://010.8.8.8:9000/${TOKEN}`, true, 'relay'],
  ]
  for (const [name, lanUrl, sinkWorks, via] of CASES) {
    test(name, async () => {
      // a new device that offers an inbox, driven by hand
      const keys = pageLinkKeys({ now: 0 })
      const anon = serverFor(() => null)
      const started = await anon.start(toBase64Url(await keys.begin()), 'Tablet', 'android')
      const phone = await approver()
      const reached: string[] = []
      const { result } = phone.approve(await keys.codeUrl(started.linkId), {
        makeLanSink: (url) => {
          checkLanUrl(url)
          return {
            putChunk: async (index) => {
              if (!sinkWorks) throw new Error('local transfer: HTTP 500')
              reached.push(`chunk ${index}`)
            },
            finish: async () => void reached.push('manifest'),
          }
        },
      })
      let answer = await anon.poll(started.linkId, started.pollToken)
      while (answer.status === 'pending') answer = await anon.poll(started.linkId, started.pollToken)
      const opened = await keys.open(started.linkId, answer.userId, answer.approval)
      const fields = { userId: phone.userId, deviceId: 'tablet', signatureKey: new Uint8Array(32), lanUrl }
      await anon.sendJoinRequest(started.linkId, sealJoinRequest(opened.transferKey, started.linkId, fields), answer.token)
      const done = await result
      assert.equal(done.via, via)
      assert.deepEqual(reached, via === 'lan' ? ['chunk 0', 'manifest'] : [])
      const relayed = await anon.waitHistory(started.linkId, answer.token)
      assert.equal(relayed === null, via === 'lan', 'the relay holds the history exactly when the sink was not used')
    })
  }
})

describe('failures the new device shows', () => {
  test('refused on the phone: linkRefused', async () => {
    const device = await newDevice(pageLinkKeys({ now: 0 }))
    const phone = await approver()
    await phone.server.refuse(parseLinkCode(await device.shown.nth(0))!.linkId)
    const err = await device.run.catch((e: unknown) => e)
    assert.ok(err instanceof LinkGoneError && err.reason === 'refused')
    assert.equal(linkErrorKey(err), 'linkRefused')
  })

  test('six codes that all expire: linkExpired, and no seventh code', async () => {
    await h.control('POST', 'net/rules', { action: 'fail', method: 'GET', path: '/devices/links/*', status: 410, count: 6 })
    const device = await newDevice(pageLinkKeys({ now: 0 }))
    const err = await device.run.catch((e: unknown) => e)
    assert.equal(linkErrorKey(err), 'linkExpired')
    assert.equal(device.shown.urls.length, 6)
  })

  test('rate limited when asking for a code: rateLimited', async () => {
    await h.control('POST', 'net/rules', {
      action: 'fail',
      method: 'POST',
      path: '/devices/links',
      status: 429,
      body: { error: 'rate_limited' },
      count: 1,
    })
    const device = await newDevice(pageLinkKeys({ now: 0 }))
    assert.equal(linkErrorKey(await device.run.catch((e: unknown) => e)), 'rateLimited')
  })

  test('an account at its device limit: linkTooMany on the approving side; the new device keeps waiting', async () => {
    await h.control('POST', 'links/config', { maxDevices: 1 })
    const controller = new AbortController()
    const device = await newDevice(pageLinkKeys({ now: 0 }), { signal: controller.signal })
    const phone = await approver()
    const err = await phone.approve(await device.shown.nth(0)).result.catch((e: unknown) => e)
    assert.equal(linkErrorKey(err), 'linkTooMany')
    controller.abort(new Error('left the screen'))
    await assert.rejects(device.run, /left the screen/)
  })

  test('a code poll that gets no answer is given up at its time limit: polled again while the code lasts, a new code once it ran out', async () => {
    await h.control('DELETE', 'net/rules')
    const limits = manualTimers()
    let ahead = 0
    const device = await newDevice(pageLinkKeys({ now: 0 }), { timer: limits.timer, now: () => Date.now() + ahead })
    const first = await device.shown.nth(0)
    await hang('/devices/links/*')
    await hanging(1)
    assert.equal(limits.runOut(LONG_POLL_TIMEOUT_MS), 1)
    await hang('/devices/links/*')
    await hanging(2)
    assert.equal(device.shown.urls.length, 1, 'the code still lasts: the same code is polled again')
    ahead = 301_000
    assert.equal(limits.runOut(LONG_POLL_TIMEOUT_MS), 1)
    const second = await device.shown.nth(1)
    assert.notEqual(second, first, 'the code ran out meanwhile: a new one')
    const phone = await approver()
    await phone.approve(second).result
    assert.equal((await device.run).history.result, 'imported')
    await h.control('DELETE', 'net/rules')
  })

  test('the waits for the join request and for the history that get no answer are asked again at their time limit', async () => {
    await h.control('DELETE', 'net/rules')
    await hang('/devices/links/*/join')
    await hang('/devices/links/*/history')
    const limits = manualTimers()
    const device = await newDevice(pageLinkKeys({ now: 0 }), { timer: limits.timer })
    const phone = await approver(limits.timer)
    const approved = phone.approve(await device.shown.nth(0)).result
    await hanging(2)
    assert.equal(limits.runOut(LONG_POLL_TIMEOUT_MS), 2)
    assert.equal((await approved).step, 'done')
    const linked = await device.run
    assert.equal(linked.history.result, 'imported')
    assert.equal(device.values.map.get(`zelk.cache.chats.${phone.userId}`), JSON.stringify([{ id: 'c1', title: 'سلام' }]))
    await h.control('DELETE', 'net/rules')
  })

  test('a chunk download dropped once is retried after 1 s; dropped four times, the history fails but the link stands', async () => {
    for (const [drops, want] of [
      [1, 'imported'],
      [4, 'failed'],
    ] as const) {
      sleeps.length = 0
      await h.control('POST', 'net/rules', { action: 'cut', method: 'GET', path: '/devices/links/*/history/0', count: drops })
      const device = await newDevice(pageLinkKeys({ now: 0 }))
      const phone = await approver()
      await phone.approve(await device.shown.nth(0)).result
      const linked = await device.run
      assert.equal(linked.history.result, want)
      assert.deepEqual(sleeps, drops === 1 ? [1000] : [1000, 2000, 4000])
      if (want === 'failed') {
        assert.deepEqual(linked.history, { result: 'failed', via: 'none', bytes: 0 })
        assert.equal(device.values.map.size, 0)
        const me = await h.fetch(`${h.origin}/me`, { headers: { authorization: `Bearer ${linked.token}` } })
        assert.equal(me.status, 200, 'sign-in is still offered with the session')
      }
    }
  })
})
