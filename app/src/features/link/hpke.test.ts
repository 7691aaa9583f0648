import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { describe, test } from 'node:test'

import { utf8 } from './bytes'
import { LinkProtocolError } from './errors'
import {
  checkPublicKey,
  decapsulate,
  deriveKeyPair,
  encapsulate,
  generateKeyPair,
  keySchedule,
  open,
  seal,
  setupBaseRecipient,
  setupBaseSender,
} from './hpke'

const VECTORS = fileURLToPath(new URL('../../../../testdata/hpke/rfc9180-x25519-sha256-aes128gcm.txt', import.meta.url))

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString('hex')
const fromHex = (text: string) => new Uint8Array(Buffer.from(text, 'hex'))

type Fields = Record<string, string>
interface ModeVectors {
  mode: string
  setup: Fields
  encryptions: Fields[]
  exports: Fields[]
}

/**
 * Reads the RFC 9180 vector text: "### <Mode> Setup Information" sections, each with a setup block and
 * "Encryptions" and "Exported Values" blocks between "~~~" fences; values are hex, possibly wrapped
 * onto following lines or starting on the line after their name; records are separated by blank lines.
 */
function readVectors(text: string): ModeVectors[] {
  const modes: ModeVectors[] = []
  let mode: ModeVectors | undefined
  let part: 'setup' | 'encryptions' | 'exports' = 'setup'
  let inBlock = false
  let record: Fields | undefined
  let last = ''
  const close = () => {
    if (!record || !mode) return
    if (part === 'setup') mode.setup = record
    else (part === 'encryptions' ? mode.encryptions : mode.exports).push(record)
    record = undefined
  }
  for (const raw of text.split('\n')) {
    const line = raw.trim()
    const heading = /^### (\w+) Setup Information$/.exec(line)
    if (heading) {
      mode = { mode: heading[1]!, setup: {}, encryptions: [], exports: [] }
      modes.push(mode)
      part = 'setup'
    } else if (line === '#### Encryptions') part = 'encryptions'
    else if (line === '#### Exported Values') part = 'exports'
    else if (line === '~~~') {
      if (inBlock) close()
      inBlock = !inBlock
    } else if (inBlock && line === '') close()
    else if (inBlock) {
      const m = /^([a-zA-Z_ ]+):\s*(.*)$/.exec(line)
      record ??= {}
      if (m) {
        last = m[1]!
        record[last] = m[2]!
      } else {
        assert.match(line, /^[0-9a-f]+$/, `unreadable vector line: ${line}`)
        record[last] += line
      }
    }
  }
  return modes
}

describe('RFC 9180 A.1 vectors, base mode', () => {
  const base = readVectors(readFileSync(VECTORS, 'utf8')).filter(
    (m) => m.setup.mode === '0' && m.setup.kem_id === '32' && m.setup.kdf_id === '1' && m.setup.aead_id === '1',
  )

  test('the file holds base-mode vectors of our suite', () => {
    assert.equal(base.length, 1)
    assert.ok(base[0]!.encryptions.length >= 6)
    assert.ok(base[0]!.exports.length >= 3)
  })

  for (const [n, { setup, encryptions, exports }] of base.entries()) {
    const info = fromHex(setup.info!)
    const ephemeral = deriveKeyPair(fromHex(setup.ikmE!))
    const recipient = deriveKeyPair(fromHex(setup.ikmR!))

    test(`vector ${n}: key pairs, encapsulation and key schedule`, () => {
      assert.equal(hex(ephemeral.publicKey), setup.pkEm)
      assert.equal(hex(ephemeral.privateKey), setup.skEm)
      assert.equal(hex(recipient.publicKey), setup.pkRm)
      assert.equal(hex(recipient.privateKey), setup.skRm)
      const { sharedSecret, enc } = encapsulate(recipient.publicKey, ephemeral)
      assert.equal(hex(enc), setup.enc)
      assert.equal(hex(sharedSecret), setup.shared_secret)
      assert.equal(hex(decapsulate(enc, recipient)), setup.shared_secret)
      const schedule = keySchedule(sharedSecret, info)
      assert.equal(hex(schedule.keyScheduleContext), setup.key_schedule_context)
      assert.equal(hex(schedule.secret), setup.secret)
      assert.equal(hex(schedule.key), setup.key)
      assert.equal(hex(schedule.baseNonce), setup.base_nonce)
      assert.equal(hex(schedule.exporterSecret), setup.exporter_secret)
    })

    test(`vector ${n}: every encryption, in sequence`, () => {
      const { context } = setupBaseSender(recipient.publicKey, info, ephemeral)
      const wanted = new Map(encryptions.map((e) => [Number(e['sequence number']), e]))
      const highest = Math.max(...wanted.keys())
      let checked = 0
      for (let seq = 0; seq <= highest; seq++) {
        const e = wanted.get(seq)
        const ct = context.seal(fromHex(e?.aad ?? ''), fromHex(e?.pt ?? ''))
        if (!e) continue
        assert.equal(hex(ct), e.ct, `sequence number ${seq}`)
        checked++
      }
      assert.equal(checked, encryptions.length)
    })

    test(`vector ${n}: the recipient opens the first encryption`, () => {
      const e = encryptions.find((x) => x['sequence number'] === '0')!
      const opened = open(recipient, info, fromHex(e.aad!), { kemOutput: fromHex(setup.enc!), ciphertext: fromHex(e.ct!) })
      assert.equal(hex(opened!), e.pt)
    })

    test(`vector ${n}: exported values`, () => {
      const context = setupBaseRecipient(fromHex(setup.enc!), recipient, info)
      for (const x of exports) {
        assert.equal(hex(context.export(fromHex(x.exporter_context!), Number(x.L))), x.exported_value)
      }
    })
  }
})

describe('seal', () => {
  test('single-shot seal opens only with the same key, info and aad', () => {
    const recipient = generateKeyPair()
    const info = utf8('vesket/link/v1')
    const aad = utf8('link-id-1')
    const sealed = seal(recipient.publicKey, info, aad, utf8('hello'))
    assert.equal(sealed.kemOutput.length, 32)
    assert.equal(sealed.ciphertext.length, 5 + 16)
    assert.equal(Buffer.from(open(recipient, info, aad, sealed)!).toString(), 'hello')
    assert.equal(open(recipient, utf8('vesket/link/v2'), aad, sealed), null)
    assert.equal(open(recipient, info, utf8('link-id-2'), sealed), null)
    assert.equal(open(generateKeyPair(), info, aad, sealed), null)
    // A fresh ephemeral key each time.
    assert.notDeepEqual(seal(recipient.publicKey, info, aad, utf8('hello')).kemOutput, sealed.kemOutput)
  })

  const le = (n: bigint) => {
    const out = new Uint8Array(32)
    for (let i = 0; i < 32; i++) out[i] = Number((n >> BigInt(8 * i)) & 0xffn)
    return out
  }
  const P = 2n ** 255n - 19n
  const valid = generateKeyPair().publicKey
  const topBit = valid.slice()
  topBit[31]! |= 0x80
  const KEYS: [name: string, key: Uint8Array, message: string][] = [
    ['31 bytes', new Uint8Array(31).fill(9), 'an X25519 public key is 32 bytes'],
    ['33 bytes', new Uint8Array(33).fill(9), 'an X25519 public key is 32 bytes'],
    ['high bit set', topBit, 'not an X25519 public key'],
    ['u = p (non-canonical zero)', le(P), 'not an X25519 public key'],
    ['u = 2, a point of the twist', le(2n), 'not an X25519 public key'],
    ['all zero', new Uint8Array(32), 'low-order public key'],
    ['u = 1', le(1n), 'low-order public key'],
    ['u = p - 1', le(P - 1n), 'low-order public key'],
    ['order 8', fromHex('e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800'), 'low-order public key'],
  ]
  for (const [name, key, message] of KEYS) {
    test(`refuses a recipient key: ${name}`, () => {
      assert.throws(
        () => seal(key, utf8('i'), utf8('a'), utf8('p')),
        (e: unknown) => e instanceof LinkProtocolError && e.code === 'bad_key' && e.message === message,
      )
    })
  }

  test('accepts the base point and derived keys', () => {
    checkPublicKey(le(9n))
    for (let i = 0; i < 20; i++) checkPublicKey(generateKeyPair().publicKey)
  })
})
