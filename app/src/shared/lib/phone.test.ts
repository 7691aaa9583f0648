import assert from 'node:assert/strict'
import { describe, test } from 'node:test'

import { asciiDigits, canDeleteAccount, canVerify, deleteConfirmPhone, normalizeIraqiMobile, signInCode } from './phone'
import { pendingFriendCode, settleFriendCode } from '@/features/invites/pending-friend-code'
import { PENDING_FRIEND_CODE_KEY, REFERRER_READ_KEY } from './storage-keys'
import { friendCodeFromReferrer } from '@/shared/lib/friend-codes'
import { memoryValues } from '../../../test/support/memory-values'

describe('asciiDigits', () => {
  const CASES: [name: string, input: string, want: string][] = [
    ['digits-1 arabic-indic', '٠١٢٣٤٥٦٧٨٩', '0123456789'],
    ['digits-2 extended', '۰۱۲۳۴۵۶۷۸۹', '0123456789'],
    ['digits-3 mixed with text', 'رمز ١٢3۴', 'رمز 1234'],
    ['digits-4 nothing to change', '+964 (77)', '+964 (77)'],
  ]
  for (const [name, input, want] of CASES) test(name, () => assert.equal(asciiDigits(input), want))
})

describe('normalizeIraqiMobile', () => {
  const WANT = '+9647701234567'
  const CASES: [name: string, input: string, want: string | null][] = [
    ['phone-1 national', '07701234567', WANT],
    ['phone-2 plus', '+9647701234567', WANT],
    ['phone-3 double zero', '009647701234567', WANT],
    ['phone-4 bare ten digits', '7701234567', WANT],
    ['phone-5 plus, national zero kept', '+96407701234567', WANT],
    ['phone-6 arabic-indic digits', '٠٧٧٠١٢٣٤٥٦٧', WANT],
    ['phone-7 extended digits with spaces', '۰۷۷۰ ۱۲۳ ۴۵۶۷', WANT],
    ['phone-8 dashes, dots, parentheses', '(0770)-123.45-67', WANT],
    ['phone-9 format and no-break spaces', '\u200f0770\u00a0123\u2007456\u202f7\u2066', WANT],
    ['phone-10 nine digits after the zero', '0770123456', null],
    ['phone-11 second digit 2', '07201234567', null],
    ['phone-12 second digit 0', '07001234567', null],
    ['phone-13 eleven digits after 964', '+96477012345678', null],
    ['phone-14 landline', '0612345678', null],
    ['phone-15 letters', '0770abc4567', null],
    ['phone-16 empty', '', null],
  ]
  for (const [name, input, want] of CASES) test(name, () => assert.equal(normalizeIraqiMobile(input), want))
})

describe('codes typed on an Arabic keyboard', () => {
  test('the sign-in code is sent in ASCII digits, and six Arabic-Indic digits enable verify', () => {
    assert.equal(signInCode('١٢٣٤٥٦'), '123456')
    assert.equal(signInCode('۱۲۳ ۴۵۶'), '123456')
    assert.equal(canVerify('١٢٣٤٥٦'), true)
    assert.equal(canVerify('12345'), false)
  })
  test('the deletion phone is sent in ASCII digits; the button needs nine characters', () => {
    assert.equal(deleteConfirmPhone(' ٠٧٧٠١٢٣٤٥٦٧ '), '07701234567')
    assert.equal(canDeleteAccount('07701234'), false)
    assert.equal(canDeleteAccount(' 077012345 '), true)
  })
})

describe('friend code hand-over', () => {
  test('a stored code is answered normalised; a stored non-code answers null', async () => {
    assert.equal(await pendingFriendCode(memoryValues({ [PENDING_FRIEND_CODE_KEY]: ' AB23CD45 ' })), 'ab23cd45')
    assert.equal(await pendingFriendCode(memoryValues({ [PENDING_FRIEND_CODE_KEY]: 'ab23cd4o' })), null)
  })

  test('with nothing stored, the first showing marks the referrer read; later ones read nothing else', async () => {
    const values = memoryValues()
    let asked = 0
    const referrer = async () => {
      asked++
      return 'utm_source=x&vesket_invite=AB23CD45'
    }
    assert.equal(await pendingFriendCode(values, referrer), 'ab23cd45')
    assert.deepEqual(Object.fromEntries(values.map), { [REFERRER_READ_KEY]: '1', [PENDING_FRIEND_CODE_KEY]: 'ab23cd45' })
    await settleFriendCode(values)
    assert.equal(await pendingFriendCode(values, referrer), null)
    assert.equal(asked, 1)
    assert.equal(await pendingFriendCode(memoryValues()), null, 'this build has no referrer')
  })

  test('storage failures count as no code and never throw', async () => {
    const values = memoryValues()
    values.failWrites = true
    values.get = async () => {
      throw new Error('locked')
    }
    assert.equal(await pendingFriendCode(values), null)
    await settleFriendCode(values)
  })

  test('friendCodeFromReferrer', () => {
    assert.equal(friendCodeFromReferrer('vesket_invite=ab23cd45&vesket_invite=zz23cd45'), 'ab23cd45')
    assert.equal(friendCodeFromReferrer('vesket_invite=%E0%A4'), null)
    assert.equal(friendCodeFromReferrer('other=ab23cd45'), null)
  })
})
