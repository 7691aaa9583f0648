import assert from 'node:assert/strict'
import { test } from 'node:test'

import { LRI, PDI, firstStrongDir, isolateLatinRuns } from './bidi'

test('firstStrongDir', () => {
  const cases: [text: string, want: 'rtl' | 'ltr' | null][] = [
    ['مرحبا hello', 'rtl'],
    ['hello مرحبا', 'ltr'],
    ['123 - مرحبا', 'rtl'],
    ['  42 !', null],
    ['', null],
    ['😀 Ωmega', 'ltr'],
    ['Привет', 'ltr'],
    ['שלום', 'rtl'],
    ['ﻻ', 'rtl'],
    ['é', 'ltr'],
    ['ڤێسکێت', 'rtl'],
  ]
  for (const [text, want] of cases) assert.equal(firstStrongDir(text), want, JSON.stringify(text))
})

test('isolateLatinRuns', () => {
  const I = (s: string) => LRI + s + PDI
  const cases: [name: string, text: string, want: string][] = [
    ['English unchanged', 'Open Vesket 2 now', 'Open Vesket 2 now'],
    ['brand and number in one pair', 'حمّل Vesket 2 الآن', `حمّل ${I('Vesket 2')} الآن`],
    ['bare year untouched', 'سنة 2024 جيدة', 'سنة 2024 جيدة'],
    ['already isolated unchanged', `افتح ${I('Wi-Fi')} و Chrome`, `افتح ${I('Wi-Fi')} و Chrome`],
    ['joiners inside a run', 'زر example.com/a?b=1 رجاءً', `زر ${I('example.com/a?b=1')} رجاءً`],
    ['trailing joiner left out', 'استخدم Chrome، Edge', `استخدم ${I('Chrome')}، ${I('Edge')}`],
    ['single letter', 'الصف A', `الصف ${I('A')}`],
    ['neutral text unchanged', '12:30', '12:30'],
  ]
  for (const [name, text, want] of cases) assert.equal(isolateLatinRuns(text), want, name)
})
