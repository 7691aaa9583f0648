import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import type { StickerCatalog } from '@/platform/api/contract/stickers'
import { boundT } from '@/shared/texts/lookup'
import {
  expiredLabel,
  finishVoiceNote,
  firstPickerTab,
  PICKER_EMOJI,
  pickerContent,
  shownTab,
  stickerFace,
  uploadingText,
} from './composer'

const t = boundT('en')
const wave = { id: 'wave', url: '/w.svg', alt: 'a wave', emoji: '👋' }
const CATALOG: StickerCatalog = {
  packs: [
    { id: 'basics', title: { ar: '', ckb: '', en: 'Basics' }, author: 'V', cover: 'wave', stickers: [wave] },
    { id: 'tea', title: { ar: '', ckb: '', en: 'Tea' }, author: 'V', cover: 'wave', stickers: [wave] },
  ],
}

describe('voice notes', () => {
  const rec = (over: Partial<Parameters<typeof finishVoiceNote>[0]> = {}) => ({
    cancelled: false,
    uri: 'blob:rec',
    durationMs: 1234.6,
    read: async () => new Blob(['ogg'], { type: 'audio/ogg;codecs=opus' }),
    ...over,
  })

  test('cancelled, missing or shorter than 500 ms: discarded', async () => {
    for (const over of [{ cancelled: true }, { uri: null }, { durationMs: 499 }, { durationMs: Number.NaN }]) {
      assert.equal(await finishVoiceNote(rec(over)), null, JSON.stringify(over))
    }
  })

  test("a recording is named by its bytes' type and carries its rounded duration", async () => {
    const done = await finishVoiceNote(rec())
    assert.deepEqual([done?.file.name, done?.file.mime, done?.kind, done?.extra], ['voice.ogg', 'audio/ogg', 'voice', { durationMs: 1235 }])
    assert.ok(done?.file.blob)
    const unread = await finishVoiceNote(rec({ durationMs: 500, read: () => Promise.reject(new Error('gone')) }))
    assert.deepEqual(unread, {
      file: { uri: 'blob:rec', name: 'voice.webm', mime: 'audio/webm' },
      kind: 'voice',
      extra: { durationMs: 500 },
    })
  })
})

describe('sticker picker', () => {
  test('the first tab and the shown tab', () => {
    assert.deepEqual(firstPickerTab(true, 2, CATALOG), { kind: 'recent' })
    assert.deepEqual(firstPickerTab(true, 0, CATALOG), { kind: 'pack', id: 'basics' })
    assert.deepEqual(firstPickerTab(true, 0, null), { kind: 'pack', id: null })
    assert.deepEqual(firstPickerTab(false, 5, CATALOG), { kind: 'emoji' })
    assert.deepEqual(shownTab({ kind: 'pack', id: 'gone' }, true, CATALOG), { kind: 'pack', id: 'basics' })
    assert.deepEqual(shownTab({ kind: 'pack', id: 'tea' }, true, CATALOG), { kind: 'pack', id: 'tea' })
    assert.deepEqual(shownTab({ kind: 'pack', id: 'gone' }, true, { packs: [] }), { kind: 'emoji' })
    assert.equal(PICKER_EMOJI.length, 40)
  })

  test('with the catalogue unreachable and none stored, a pack tab says offline; emoji still works', () => {
    const s = { stickersAllowed: true, catalog: null, failed: true, recent: [] }
    assert.deepEqual(pickerContent(firstPickerTab(true, 0, null), s), { show: 'offline' })
    assert.deepEqual(pickerContent({ kind: 'recent' }, s), { show: 'offline' })
    assert.deepEqual(pickerContent({ kind: 'emoji' }, s), { show: 'emoji' })
    assert.deepEqual(pickerContent({ kind: 'pack', id: null }, { ...s, failed: false }), { show: 'loading' })
    const ok = { ...s, catalog: CATALOG, failed: false }
    assert.deepEqual(pickerContent({ kind: 'recent' }, ok), { show: 'recentEmpty' })
    assert.equal((pickerContent({ kind: 'pack', id: 'tea' }, ok) as { pack: { id: string } }).pack.id, 'tea')
  })
})

describe('bubble texts', () => {
  test('sticker faces', () => {
    const base = { imageFailed: false, catalogInHand: true, t }
    assert.deepEqual(stickerFace(wave, base), { image: true, emoji: '👋', caption: 'a wave', label: 'Sticker: a wave' })
    assert.equal(stickerFace(wave, { ...base, imageFailed: true }).image, false)
    assert.deepEqual(stickerFace(null, { ...base, emoji: '🍵' }), { image: false, emoji: '🍵', caption: 'Sticker', label: 'Sticker:' })
    assert.deepEqual(stickerFace(null, { ...base, catalogInHand: false, words: 'tea' }), {
      image: false,
      emoji: '🖼',
      caption: 'tea',
      label: 'Sticker: tea',
    })
    assert.equal(stickerFace(null, { ...base, catalogInHand: false }).caption, '')
  })

  test('upload percentage and expired label', () => {
    assert.equal(uploadingText(t, 0.379), 'Uploading… \u206637%\u2069')
    assert.equal(uploadingText(t, 1.5), 'Uploading… \u2066100%\u2069')
    assert.equal(uploadingText(t, undefined), null)
    assert.equal(
      expiredLabel(t, { kind: 'file', name: 'a.pdf' }),
      '\u2068a.pdf\u2069. No longer available. The server keeps files for a limited time.',
    )
  })
})
