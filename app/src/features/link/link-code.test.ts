import assert from 'node:assert/strict'
import { describe, test } from 'node:test'

import { concat, fromBase64Url, randomBytes, toBase64Url, utf8 } from './bytes'
import { LINK_HPKE_INFO } from './constants'
import { generateKeyPair, open, type KeyPair } from './hpke'
import { encodeCiphertext, newTransferKey, parseLinkCode, sealApproval, vectorHeader, type LinkCode } from './link-code'

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString('hex')

const KEY = new Uint8Array(32).map((_, i) => i + 1)
const SECRET = new Uint8Array(16).map((_, i) => 0xa0 + i)
const K = toBase64Url(KEY)
const S = toBase64Url(SECRET)
const ID = 'Link_id-0001'

describe('parseLinkCode', () => {
  const full: LinkCode = { linkId: ID, publicKey: KEY, secret: SECRET }
  const noSecret: LinkCode = { linkId: ID, publicKey: KEY }
  const ROWS: [name: string, text: string, want: LinkCode | null][] = [
    ['as the shell writes it', `vesket://link?v=1&id=${ID}&k=${K}&s=${S}`, full],
    ['other order', `vesket://link?s=${S}&k=${K}&id=${ID}&v=1`, full],
    ['extra parameter', `vesket://link?v=1&id=${ID}&k=${K}&s=${S}&x=whatever`, full],
    ['without s', `vesket://link?v=1&id=${ID}&k=${K}`, noSecret],
    ['surrounding spaces', `  vesket://link?v=1&id=${ID}&k=${K}&s=${S}\n`, full],
    ['id of 8', `vesket://link?v=1&id=abcdefgh&k=${K}`, { linkId: 'abcdefgh', publicKey: KEY }],
    ['v=2', `vesket://link?v=2&id=${ID}&k=${K}&s=${S}`, null],
    ['v=01', `vesket://link?v=01&id=${ID}&k=${K}&s=${S}`, null],
    ['no v', `vesket://link?id=${ID}&k=${K}&s=${S}`, null],
    ['repeated id', `vesket://link?v=1&id=${ID}&id=${ID}&k=${K}&s=${S}`, null],
    ['repeated unknown parameter', `vesket://link?v=1&id=${ID}&k=${K}&x=1&x=2`, null],
    ['piece without =', `vesket://link?v=1&id=${ID}&k=${K}&s=${S}&flag`, null],
    ['piece with empty name', `vesket://link?v=1&id=${ID}&k=${K}&=x`, null],
    ['empty query', 'vesket://link?', null],
    ['trailing &', `vesket://link?v=1&id=${ID}&k=${K}&`, null],
    ['31-byte k', `vesket://link?v=1&id=${ID}&k=${toBase64Url(KEY.subarray(1))}&s=${S}`, null],
    ['padded k', `vesket://link?v=1&id=${ID}&k=${K}=&s=${S}`, null],
    ['no k', `vesket://link?v=1&id=${ID}&s=${S}`, null],
    ['15-byte s', `vesket://link?v=1&id=${ID}&k=${K}&s=${toBase64Url(SECRET.subarray(1))}`, null],
    ['empty s', `vesket://link?v=1&id=${ID}&k=${K}&s=`, null],
    ['id of 7', `vesket://link?v=1&id=abcdefg&k=${K}`, null],
    ['id with a dot', `vesket://link?v=1&id=abcd.efgh&k=${K}`, null],
    ['percent-encoded id', `vesket://link?v=1&id=abcd%2Defgh&k=${K}`, null],
    ['scheme in capitals', `VESKET://LINK?v=1&id=${ID}&k=${K}&s=${S}`, null],
    ['other host', `vesket://join?v=1&id=${ID}&k=${K}&s=${S}`, null],
    ['web address', `https://example.invalid/link?v=1&id=${ID}&k=${K}`, null],
    ['fragment', `vesket://link?v=1&id=${ID}&k=${K}&s=${S}#top`, null],
  ]
  for (const [name, text, want] of ROWS) {
    test(name, () => assert.deepEqual(parseLinkCode(text), want))
  }
  test('not a text', () => assert.equal(parseLinkCode(undefined as unknown as string), null))
})

describe('sealed approval layout', () => {
  const HEADERS: [length: number, hex: string][] = [
    [0, '00'],
    [5, '05'],
    [63, '3f'],
    [64, '4040'],
    [16383, '7fff'],
    [16384, '80004000'],
    [2 ** 30 - 1, 'bfffffff'],
  ]
  for (const [length, want] of HEADERS) {
    test(`length ${length} in the fewest bytes`, () => assert.equal(hex(vectorHeader(length)), want))
  }

  test('a length of 2^30 is refused', () => {
    assert.throws(() => vectorHeader(2 ** 30), { name: 'RangeError', message: 'vector too long' })
  })

  test('encodeCiphertext writes both vectors and nothing after them', () => {
    const kemOutput = new Uint8Array(32).fill(1)
    const ciphertext = new Uint8Array(100).fill(2)
    const bytes = encodeCiphertext({ kemOutput, ciphertext })
    assert.deepEqual(bytes, concat(Uint8Array.of(32), kemOutput, Uint8Array.of(0x40, 100), ciphertext))
    assert.deepEqual(
      encodeCiphertext({ kemOutput: Uint8Array.of(7, 7, 7, 7, 7), ciphertext: new Uint8Array(0) }),
      Uint8Array.of(5, 7, 7, 7, 7, 7, 0),
    )
  })
})

describe('sealApproval', () => {
  /** Reads the sealed approval as the shell does and opens it with `aad`. */
  function openApproval(link: KeyPair, aad: Uint8Array, text: string): unknown {
    const bytes = fromBase64Url(text)
    assert.equal(bytes[0], 32)
    const kemOutput = bytes.subarray(1, 33)
    const header = bytes[33]!
    assert.equal(header >> 6, 1, 'an approval needs a two-byte length')
    const length = ((header & 0x3f) << 8) | bytes[34]!
    assert.equal(bytes.length, 35 + length)
    const plain = open(link, utf8(LINK_HPKE_INFO), aad, { kemOutput, ciphertext: bytes.subarray(35) })
    return plain && Buffer.from(plain).toString('utf8')
  }

  test('the approval names the account, the link and the transfer key; the aad binds the link id and the secret', () => {
    const link = generateKeyPair()
    const secret = randomBytes(16)
    const code: LinkCode = { linkId: ID, publicKey: link.publicKey, secret }
    const transferKey = newTransferKey()
    const text = sealApproval(code, 'user-7', transferKey)
    assert.match(text, /^[A-Za-z0-9_-]+$/)
    const want = `{"v":1,"userId":"user-7","linkId":"${ID}","transferKey":"${toBase64Url(transferKey)}"}`
    assert.equal(openApproval(link, concat(utf8(ID), secret), text), want)
    assert.equal(openApproval(link, utf8(ID), text), null, 'without the secret')
    assert.equal(openApproval(link, concat(utf8('Link_id-0002'), secret), text), null, 'another link id')
  })

  test('a code without a secret seals with the link id alone as aad', () => {
    const link = generateKeyPair()
    const text = sealApproval({ linkId: ID, publicKey: link.publicKey }, 'u', newTransferKey())
    assert.notEqual(openApproval(link, utf8(ID), text), null)
  })

  test('refuses a transfer key that is not 32 bytes and a bad link key', () => {
    const code: LinkCode = { linkId: ID, publicKey: generateKeyPair().publicKey }
    assert.throws(() => sealApproval(code, 'u', new Uint8Array(31)), RangeError)
    assert.throws(() => sealApproval({ linkId: ID, publicKey: new Uint8Array(32) }, 'u', newTransferKey()), {
      name: 'LinkProtocolError',
      code: 'bad_key',
    })
  })

  test('a transfer key is 32 fresh bytes', () => {
    assert.equal(newTransferKey().length, 32)
    assert.notDeepEqual(newTransferKey(), newTransferKey())
  })
})
