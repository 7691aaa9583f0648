import assert from 'node:assert/strict'
import { test } from 'node:test'

import { dayLineFormat, fmtDate, fmtListTime, fmtNumber, fmtPrice, localeFor } from './formats'

test('localeFor', () => {
  const cases: [lang: string, use: 'default' | 'homework' | 'latinDigits', want: string][] = [
    ['en', 'default', 'en-GB'],
    ['ar', 'default', 'ar-IQ'],
    ['ckb', 'default', 'ar-IQ'],
    ['ckb', 'homework', 'ckb-IQ'],
    ['ar', 'homework', 'ar-IQ'],
    ['ar', 'latinDigits', 'ar-IQ-u-nu-latn'],
    ['ckb', 'latinDigits', 'ckb-IQ-u-nu-latn'],
    ['en', 'latinDigits', 'en-GB'],
    ['fr', 'default', 'en-GB'],
  ]
  for (const [lang, use, want] of cases) assert.equal(localeFor(lang, use), want, `${lang} ${use}`)
})

test('fmtListTime: local 24-hour HH:MM', () => {
  assert.equal(fmtListTime(new Date(2024, 0, 2, 9, 5)), '09:05')
  assert.equal(fmtListTime(new Date(2024, 0, 2, 23, 40)), '23:40')
  assert.equal(fmtListTime(new Date(2024, 0, 2, 0, 0)), '00:00')
  assert.equal(fmtListTime('not a date'), '')
})

test('dates and counts: Arabic-Indic digits for the right-to-left languages, Latin on request', () => {
  const when = new Date(Date.UTC(2024, 4, 17, 12))
  assert.match(fmtDate('ar', when, { day: 'numeric', timeZone: 'UTC' }), /^١٧$/)
  assert.match(fmtDate('ckb', when, { day: 'numeric', timeZone: 'UTC' }), /^١٧$/)
  assert.equal(fmtDate('en', when, { day: 'numeric', timeZone: 'UTC' }), '17')
  assert.equal(fmtDate('ar', when, { day: 'numeric', timeZone: 'UTC' }, 'latinDigits'), '17')
  assert.equal(fmtDate('en', 'garbage'), '')
  assert.equal(fmtNumber('en', 1234), '1,234')
  assert.match(fmtNumber('ar', 12), /^١٢$/)
})

test('fmtPrice: grouped whole dinars or the ask-price text', () => {
  const t = (key: 'iqd' | 'askPrice') => (key === 'iqd' ? 'IQD' : 'Ask')
  const cases: [price: number | null | undefined, want: string][] = [
    [25000, '25,000 IQD'],
    [0, '0 IQD'],
    [1234567, '1,234,567 IQD'],
    [999.6, '1,000 IQD'],
    [null, 'Ask'],
    [undefined, 'Ask'],
    [Number.NaN, 'Ask'],
  ]
  for (const [price, want] of cases) assert.equal(fmtPrice(price, t), want, String(price))
})

test("day lines name the month in the reader's language: Kurdish as the Unicode locale data has it, whatever the platform holds", () => {
  // Node carries the full locale data, Kurdish included: it is the reference for the page's own table.
  const kurdish = new Intl.DateTimeFormat('ckb-IQ', { day: 'numeric', month: 'long', year: 'numeric' })
  for (let month = 0; month < 12; month++) {
    const day = new Date(2025, month, 9 + month)
    assert.equal(dayLineFormat('ckb').format(day), kurdish.format(day), `month ${month + 1}`)
  }
  const christmas = new Date(2025, 11, 25)
  assert.equal(dayLineFormat('ar').format(christmas), '٢٥ كانون الأول ٢٠٢٥')
  assert.equal(dayLineFormat('en').format(christmas), '25 December 2025')
})
