// The account's own routes: the profile's settings, sessions and their removal, limits and deleting
// the account.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { TestClient } from '../src/test-client.ts'
import { ApiError } from '../../app/src/platform/api/errors.ts'
import { startHarness, type Harness } from '../src/testing.ts'

let h: Harness
before(async () => {
  h = await startHarness()
})
after(() => h.close())

const apiOf = (token: string | null) => new TestClient(token, { baseUrl: h.origin, fetch: h.fetch })
const refused = (status: number, code: string) => (e: unknown) => e instanceof ApiError && e.status === status && e.code === code

async function signIn(phone: string, name: string) {
  const api = apiOf(null)
  const otp = await api.requestOtp(phone)
  const { token, userId } = await api.verifyOtp(otp.phone, otp.devCode!, otp.requestId, { name, platform: 'windows' })
  return { token, userId, api: apiOf(token) }
}

describe('profile', () => {
  test('defaults, and an update that changes what it names', async () => {
    const { api } = await signIn('07701112233', 'Desk')
    const me = await api.me()
    assert.deepEqual(
      [me.phone, me.displayName, me.pushPreview, me.whoCanAdd, me.platformRole],
      ['+9647701112233', '', true, 'everyone', 'user'],
    )
    const changed = await api.updateMe({ displayName: '  Layla ', pushPreview: false, whoCanAdd: 'contacts' })
    assert.deepEqual([changed.displayName, changed.pushPreview, changed.whoCanAdd], ['Layla', false, 'contacts'])
    assert.deepEqual(await api.me(), changed)
  })

  test('a refused member leaves every member as it was', async () => {
    const { api } = await signIn('07701112234', 'Desk')
    const before = await api.me()
    const CASES: Record<string, unknown>[] = [
      { displayName: 'Nour', whoCanAdd: 'friends' },
      { displayName: 'Nour', pushPreview: 'yes' },
      { displayName: 'x'.repeat(65) },
      { displayName: 'Nour', lang: 'fr' },
    ]
    for (const body of CASES) {
      await assert.rejects(api.updateMe(body), refused(400, 'bad_request'), JSON.stringify(body))
    }
    assert.deepEqual(await api.me(), before)
  })
})

describe('sessions', () => {
  test('listed with the current one marked; ending another closes its socket and tells the others', async () => {
    const phone = '07701112235'
    const first = await signIn(phone, 'Phone')
    const second = await signIn(phone, 'Desk · Windows')
    const list = await first.api.sessions()
    assert.deepEqual(
      list.map((s: { name: string; current: boolean; linked: boolean; platform: string }) => [s.name, s.current, s.linked, s.platform]),
      [
        ['Phone', true, false, 'windows'],
        ['Desk · Windows', false, false, 'windows'],
      ],
    )
    assert.ok(!Number.isNaN(Date.parse(list[0]!.lastSeenAt)))

    const socketOf = async (token: string) => {
      const ws = new h.WebSocket(h.origin.replace('https', 'wss') + '/ws')
      const frames: unknown[] = []
      const closed = new Promise<[number, string]>((resolve) => ws.on('close', (code, reason) => resolve([code, reason.toString()])))
      let devicesFrame!: () => void
      const devices = new Promise<void>((resolve) => (devicesFrame = resolve))
      const hello = new Promise<void>((resolve) =>
        ws.on('message', (data) => {
          const frame = JSON.parse(data.toString())
          frames.push(frame)
          if (frame.type === 'hello') resolve()
          if (frame.type === 'devices') devicesFrame()
        }),
      )
      await new Promise((resolve) => ws.on('open', resolve))
      ws.send(JSON.stringify({ type: 'auth', token }))
      await hello
      return { ws, frames, closed, devices }
    }
    const mine = await socketOf(first.token)
    const theirs = await socketOf(second.token)
    await first.api.endSession(list[1]!.id)
    assert.deepEqual(await theirs.closed, [4001, 'session ended'])
    await assert.rejects(second.api.me(), refused(401, 'unauthorized'))
    await mine.devices // the remaining session hears that the device list changed
    assert.equal((await first.api.sessions()).length, 1)
    mine.ws.close()

    const stranger = await signIn('07701112236', 'Other')
    await assert.rejects(stranger.api.endSession(list[0]!.id), refused(404, 'not_found'), "another account's session")
  })
})

describe('limits', () => {
  test('limits and the platform role come from the control switch', async () => {
    const me = await signIn('07701112239', 'Desk')
    assert.deepEqual(await me.api.myLimits(), [])
    await h.control('POST', 'account', {
      userId: me.userId,
      platformRole: 'moderator',
      limits: [{ id: 'l1', kind: 'messaging', endsAt: null, reason: 'spam' }],
    })
    assert.deepEqual(await me.api.myLimits(), [{ id: 'l1', kind: 'messaging', endsAt: null, reason: 'spam', appeal: null }])
    assert.equal((await me.api.me()).platformRole, 'moderator')
  })
})

describe('deleting the account', () => {
  test("needs the account's own number (in any form); then every session ends", async () => {
    const phone = '07701112240'
    const me = await signIn(phone, 'Desk')
    const again = await signIn(phone, 'Phone')
    await assert.rejects(me.api.deleteAccount('07701112241'), refused(400, 'phone_mismatch'))
    assert.equal((await me.api.me()).phone, '+9647701112240', 'nothing deleted')
    await me.api.deleteAccount('٠٧٧٠ ١١١ ٢٢٤٠')
    await assert.rejects(me.api.me(), refused(401, 'unauthorized'))
    await assert.rejects(again.api.me(), refused(401, 'unauthorized'))
    const fresh = await signIn(phone, 'Desk')
    assert.notEqual(fresh.userId, me.userId, 'the number starts a new account')
  })
})
