import assert from 'node:assert/strict'
import { test } from 'node:test'
import { ApiError } from '@/platform/api/errors'
import { SecureStorageError } from '@/platform/desktop/secure-storage'
import { SignInFlow, type SignInDeps } from './sign-in-model'
import { waitFor } from '../../../../tests/support/wait.mjs'

function flow(patch: Partial<SignInDeps> = {}) {
  const calls: string[] = []
  const deps: SignInDeps = {
    requestOtp: async (phone) => (calls.push(`request ${phone}`), { phone: '+9647701234567', requestId: 'r1', devCode: '123456' }),
    verifyOtp: async (phone, code, requestId, device, invite) => (
      calls.push(`verify ${phone} ${code} ${requestId} ${device.platform} ${invite ?? '-'}`),
      { token: 'tok', userId: 'u1' }
    ),
    device: { name: 'Vesket Desktop · Windows', platform: 'windows' },
    friendCode: async () => 'ABCD2345',
    settleFriendCode: async () => void calls.push('settle'),
    signIn: async (token, userId) => void calls.push(`signIn ${token} ${userId}`),
    endSession: async (token) => void calls.push(`end ${token}`),
    ...patch,
  }
  return { f: new SignInFlow(deps, () => {}), calls }
}

test('a number and an Arabic-digit code sign in with the friend code, which is then settled', async () => {
  const { f, calls } = flow()
  f.setPhone('٠٧٧٠ ١٢٣ ٤٥٦٧')
  await f.sendCode()
  assert.equal(f.state.phase, 'code')
  f.setCode('١٢٣٤٥')
  assert.equal(f.canVerify(), false, 'five digits')
  f.setCode('١٢٣٤٥٦٧')
  assert.equal(f.state.code, '١٢٣٤٥٦', 'at most six characters')
  await f.verify()
  assert.deepEqual(calls, ['request ٠٧٧٠ ١٢٣ ٤٥٦٧', 'verify +9647701234567 123456 r1 windows ABCD2345', 'settle', 'signIn tok u1'])
})

test('failures: a bad number sends nothing; API errors and no answer show their texts; busy always ends', async () => {
  const { f, calls } = flow()
  f.setPhone('0720 123 4567')
  await f.sendCode()
  assert.deepEqual([f.state.error, calls], ['badPhone', []])

  const CASES: [string, unknown, string][] = [
    ['rate limited', new ApiError(429, 'rate_limited'), 'rateLimited'],
    ['wrong code', new ApiError(400, 'bad_code'), 'badCode'],
    ['no answer', new TypeError('fetch failed'), 'networkDown'],
  ]
  for (const [name, err, want] of CASES) {
    const { f } = flow({ verifyOtp: () => Promise.reject(err) })
    f.setPhone('07701234567')
    await f.sendCode()
    f.setCode('654321')
    await f.verify()
    assert.deepEqual([f.state.error, f.state.busy, f.state.code], [want, false, '654321'], name)
  }
  const failed = flow({ requestOtp: () => Promise.reject(new TypeError('offline')) }).f
  failed.setPhone('07701234567')
  await failed.sendCode()
  assert.deepEqual([failed.state.phase, failed.state.error, failed.state.busy], ['number', 'networkDown', false])
})

test('a session the keychain refused is signed in with again on the next press; the code is sent once', async () => {
  let refuse = true
  const { f, calls } = flow({
    signIn: async (token, userId) => {
      calls.push(`signIn ${token} ${userId}`)
      if (refuse) throw new SecureStorageError('keychain', 'keychain: the credential store is locked')
    },
  })
  f.setPhone('07701234567')
  await f.sendCode()
  f.setCode('123456')
  await f.verify()
  assert.deepEqual([f.state.error, f.state.busy, f.state.phase, f.state.code], ['keyringLocked', false, 'code', '123456'])

  refuse = false
  await f.verify()
  assert.equal(f.state.error, null)
  assert.deepEqual(
    calls.filter((c) => !c.startsWith('request')),
    ['verify +9647701234567 123456 r1 windows ABCD2345', 'settle', 'signIn tok u1', 'signIn tok u1'],
  )
  f.leave()
  assert.ok(!calls.some((c) => c.startsWith('end')), 'a session signed in with is not ended')
})

test('a session never kept is ended on the server when the number changes or the screen goes', async () => {
  for (const giveUp of ['changeNumber', 'leave'] as const) {
    const { f, calls } = flow({
      signIn: async () => {
        throw new Error('the user id could not be stored')
      },
    })
    f.setPhone('07701234567')
    await f.sendCode()
    f.setCode('123456')
    await f.verify()
    assert.equal(f.state.error, 'somethingWrong', giveUp)
    f[giveUp]()
    assert.deepEqual(calls.slice(-1), ['end tok'], giveUp)
    if (giveUp === 'changeNumber') {
      // A new number's code is sent again, not the given-up session.
      await f.sendCode()
      f.setCode('654321')
      await f.verify()
      assert.equal(calls.filter((c) => c.startsWith('verify')).length, 2)
    }
  }
})

test('leaving while the sign-in is under way ends the session only if that sign-in fails', async () => {
  for (const fails of [false, true]) {
    let settle!: (ok: boolean) => void
    const { f, calls } = flow({
      signIn: () => new Promise<void>((resolve, reject) => (settle = (ok) => (ok ? resolve() : reject(new Error('no'))))),
    })
    f.setPhone('07701234567')
    await f.sendCode()
    f.setCode('123456')
    const verifying = f.verify()
    await waitFor(() => settle !== undefined, 'the sign-in under way')
    f.leave()
    settle(!fails)
    // The give-up waits on the same sign-in as verify, and runs right after it.
    await verifying
    assert.equal(calls.includes('end tok'), fails, `sign-in ${fails ? 'failed' : 'succeeded'}`)
  }
})
