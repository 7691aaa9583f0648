import assert from 'node:assert/strict'
import { test } from 'node:test'
import { ApiError } from '@/api/errors'
import { SignInFlow, type SignInDeps } from './sign-in-model'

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
