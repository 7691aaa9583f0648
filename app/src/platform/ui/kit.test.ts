import { test } from 'node:test'
import assert from 'node:assert/strict'
import { LRI, PDI } from '@/shared/texts/bidi'
import { fmtCallDuration, fmtDuration, fmtSize } from './format'
import { avatarInitial } from './initial'
import { qrMatrix, qrMeasures } from './qr'
import { tickFor } from './tables'
import { whatsappUrl } from './share'

const iso = (text: string) => LRI + text + PDI

test('formats: boundaries, rounding and isolation', () => {
  const cases: [string, string, string][] = [
    ['duration 0', fmtDuration(0), '0:00'],
    ['duration 65.4 s', fmtDuration(65_400), '1:05'],
    ['duration an hour', fmtDuration(3_600_000), '60:00'],
    ['duration negative', fmtDuration(-5_000), '0:00'],
    ['call 75 s', fmtCallDuration(75), '1:15'],
    ['call rounds up to an hour', fmtCallDuration(3599.6), '1:00:00'],
    ['call 1 h 2 min 3 s', fmtCallDuration(3723), '1:02:03'],
    ['size 0', fmtSize(0), '1 KB'],
    ['size 500', fmtSize(500), '1 KB'],
    ['size just under 1 MiB', fmtSize(1_048_575), '1024 KB'],
    ['size 1 MiB', fmtSize(1_048_576), '1.0 MB'],
    ['size 2.5 MiB', fmtSize(2.5 * 2 ** 20), '2.5 MB'],
    ['size 1 GiB', fmtSize(2 ** 30), '1.0 GB'],
  ]
  for (const [name, got, want] of cases) assert.equal(got, iso(want), name)
})

test('avatar initial: whole graphemes, upper case, "?" when empty', () => {
  const cases: [string, string][] = [
    ['  alice', 'A'],
    ['', '?'],
    ['   ', '?'],
    ['أحمد', 'أ'],
    ['😀 smile', '😀'],
    ['👍🏽 ok', '👍🏽'],
    ['🇮🇶 Iraq', '🇮🇶'],
    ['e\u0301mile', 'E\u0301'],
    ['ßen', 'SS'],
    ['\u202E\u2067bob', 'B'],
    ['\u202E', '?'],
    ['\u200B\u200D\u2060', '?'],
    ['\u0007bob', 'B'],
    ['\u200B\u200Fsara', 'S'],
  ]
  for (const [name, want] of cases) assert.equal(avatarInitial(name), want, JSON.stringify(name))
  assert.equal(avatarInitial(null), '?')
})

test('tick: read beats delivered beats sent', () => {
  assert.equal(tickFor(5, 5, 5), 'read')
  assert.equal(tickFor(5, 9, 4), 'delivered')
  assert.equal(tickFor(5, 4, 4), 'sent')
  assert.equal(tickFor(5, undefined, null), 'sent')
})

test('QR: a 200-character link is version 10 (57 modules), drawn in 3-pixel modules in a 195 square', () => {
  const link = 'https://join.vesket.example/j/' + 'a'.repeat(170)
  assert.equal(link.length, 200)
  const m = qrMatrix(link)
  assert.ok(m)
  assert.equal(m.modules, 57)
  assert.deepEqual(qrMeasures(m.modules, 200), { cell: 3, side: 195 })
  // The top-left finder pattern: a run of 7 dark modules in its first row, then 1,1 with a gap of 5.
  assert.deepEqual(m.rows[0][0], { start: 0, length: 7 })
  assert.deepEqual(m.rows[1].slice(0, 2), [
    { start: 0, length: 1 },
    { start: 6, length: 1 },
  ])
  // Runs are maximal: no two runs of a row touch.
  for (const runs of m.rows) {
    for (let i = 1; i < runs.length; i++) assert.ok(runs[i].start > runs[i - 1].start + runs[i - 1].length)
  }
})

test('QR: a value too long for any code gives null instead of throwing', () => {
  assert.equal(qrMatrix('x'.repeat(3000)), null)
  assert.ok(qrMatrix('x'.repeat(2000)))
})

test('WhatsApp addresses: encoded text, web page or app scheme', () => {
  assert.equal(whatsappUrl('a b&c', false), 'whatsapp://send?text=a%20b%26c')
  assert.match(whatsappUrl('a b&c', true), /^https:\/\/[^/]+\/\?text=a%20b%26c$/)
})
