// The payload codec: exact bytes and member order on the way out, tables of invalid values on the way in.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { decodeNotice, decodePayload, encodeMedia, encodeNotice, encodeSticker, encodeText, type MediaRef } from './payload'

const text = (b: Uint8Array) => new TextDecoder().decode(b)
const bytes = (v: unknown) => new TextEncoder().encode(typeof v === 'string' ? v : JSON.stringify(v))

const MEDIA: MediaRef = {
  fileId: '0123abcd-0123-4567-89AB-0123456789ab',
  key: 'k'.repeat(44),
  digest: 'd'.repeat(44),
  size: 1234,
  kind: 'video',
  mime: 'video/mp4',
}

describe('encoding', () => {
  test('a text payload, with the certificate last when given', () => {
    assert.equal(text(encodeText('hi')), '{"v":1,"t":"text","text":"hi"}')
    assert.equal(text(encodeText('hi', 'C.S')), '{"v":1,"t":"text","text":"hi","cert":"C.S"}')
  })

  test('a sticker payload', () => {
    assert.equal(
      text(encodeSticker({ pack: 'cats-2', sticker: 'hi' }, 'C')),
      '{"v":1,"t":"sticker","pack":"cats-2","sticker":"hi","cert":"C"}',
    )
    assert.throws(() => encodeSticker({ pack: 'Bad_Pack', sticker: 'hi' }), /invalid sticker reference/)
  })

  test("a media payload writes the reference's members in order, and no empty caption", () => {
    const scrambled = {
      preview: 'p',
      width: 3,
      name: 'a.mp4',
      mime: MEDIA.mime,
      kind: MEDIA.kind,
      size: MEDIA.size,
      digest: MEDIA.digest,
      key: MEDIA.key,
      fileId: MEDIA.fileId,
      height: null,
    } as unknown as MediaRef
    const out = JSON.parse(text(encodeMedia(scrambled, '', 'C')))
    assert.deepEqual(Object.keys(out), ['v', 't', 'media', 'cert'])
    assert.deepEqual(Object.keys(out.media), ['fileId', 'key', 'digest', 'size', 'kind', 'mime', 'name', 'width', 'preview'])
    assert.deepEqual(Object.keys(JSON.parse(text(encodeMedia(MEDIA, 'look')))), ['v', 't', 'media', 'caption'])
    assert.throws(() => encodeMedia({ ...MEDIA, size: -1 }), /invalid media reference/)
  })

  test('round trips', () => {
    for (const payload of [
      encodeText('سڵاو', 'C'),
      encodeSticker({ pack: 'a', sticker: 'b-c' }),
      encodeMedia({ ...MEDIA, durationMs: 0 }, 'x', 'C'),
    ]) {
      assert.deepEqual(bytes(decodePayload(payload)), payload)
    }
  })
})

describe('decodePayload', () => {
  const CASES: [name: string, input: unknown, want: unknown][] = [
    ['dec-1 text', { v: 1, t: 'text', text: 'hi' }, { v: 1, t: 'text', text: 'hi' }],
    ['dec-2 unknown members dropped', { v: 1, t: 'text', text: 'hi', extra: 1 }, { v: 1, t: 'text', text: 'hi' }],
    ['dec-3 non-string cert dropped', { v: 1, t: 'text', text: 'hi', cert: 5 }, { v: 1, t: 'text', text: 'hi' }],
    ['dec-4 v 2', { v: 2, t: 'text', text: 'hi' }, null],
    ['dec-5 v "1"', { v: '1', t: 'text', text: 'hi' }, null],
    ['dec-6 numeric text', { v: 1, t: 'text', text: 5 }, null],
    ['dec-7 unknown type', { v: 1, t: 'poll', text: 'hi' }, null],
    ['dec-8 not JSON', '{"v":1', null],
    ['dec-9 array', [1], null],
    ['dec-10 capital sticker pack', { v: 1, t: 'sticker', pack: 'Bad_Pack', sticker: 'a' }, null],
    ['dec-11 double hyphen sticker', { v: 1, t: 'sticker', pack: 'a--b', sticker: 'a' }, null],
    ['dec-12 33-char sticker', { v: 1, t: 'sticker', pack: 'a', sticker: 'a'.repeat(33) }, null],
    [
      'dec-13 32-char sticker',
      { v: 1, t: 'sticker', pack: 'a', sticker: 'a'.repeat(32) },
      { v: 1, t: 'sticker', pack: 'a', sticker: 'a'.repeat(32) },
    ],
    ['dec-14 media, empty caption dropped', { v: 1, t: 'media', media: MEDIA, caption: '' }, { v: 1, t: 'media', media: MEDIA }],
    [
      'dec-15 media with cert',
      { v: 1, t: 'media', media: MEDIA, caption: 'c', cert: 'C' },
      { v: 1, t: 'media', media: MEDIA, caption: 'c', cert: 'C' },
    ],
    ['dec-16 media without reference', { v: 1, t: 'media' }, null],
  ]
  for (const [name, input, want] of CASES) {
    test(name, () => assert.deepEqual(decodePayload(bytes(input)), want))
  }

  test('invalid UTF-8 is null', () => assert.equal(decodePayload(Uint8Array.of(0x7b, 0xff, 0x7d)), null))
})

describe('media references', () => {
  const media = (patch: Record<string, unknown>) => decodePayload(bytes({ v: 1, t: 'media', media: { ...MEDIA, ...patch } }))
  const INVALID: [name: string, patch: Record<string, unknown>][] = [
    ['ref-1 35-char fileId', { fileId: MEDIA.fileId.slice(1) }],
    ['ref-2 fileId with g', { fileId: 'g' + MEDIA.fileId.slice(1) }],
    ['ref-3 43-char key', { key: 'k'.repeat(43) }],
    ['ref-4 45-char digest', { digest: 'd'.repeat(45) }],
    ['ref-5 negative size', { size: -1 }],
    ['ref-6 fractional size', { size: 1.5 }],
    ['ref-7 unsafe size', { size: 2 ** 53 }],
    ['ref-8 kind image', { kind: 'image' }],
    ['ref-9 mime without slash', { mime: 'video' }],
    ['ref-10 mime with parameter', { mime: 'video/mp4; codecs=x' }],
    ['ref-11 201-char mime', { mime: 'a/' + 'b'.repeat(199) }],
    ['ref-12 401-char name', { name: 'n'.repeat(401) }],
    ['ref-13 1401-char preview', { preview: 'p'.repeat(1401) }],
    ['ref-14 negative width', { width: -1 }],
    ['ref-15 null height', { height: null }],
    ['ref-16 string duration', { durationMs: '5' }],
  ]
  for (const [name, patch] of INVALID) test(name, () => assert.equal(media(patch), null))

  test('the limits themselves are valid', () => {
    const edge = { mime: 'a/' + 'b'.repeat(198), name: 'n'.repeat(400), preview: 'p'.repeat(1400), size: 0, width: 0 }
    assert.deepEqual((media(edge) as { media: unknown }).media, { ...MEDIA, ...edge })
  })
})

describe('notices', () => {
  test('the migration notice', () => {
    assert.equal(text(encodeNotice({ notice: 'migrated' })), '{"notice":"migrated"}')
    assert.deepEqual(decodeNotice(bytes({ notice: 'migrated' })), { notice: 'migrated' })
    assert.equal(decodeNotice(bytes({ notice: 'other' })), null)
    assert.equal(decodeNotice(bytes('x')), null)
  })
})
