import assert from 'node:assert/strict'
import { test } from 'node:test'

import { FSI, LRI, PDI, firstStrongDir, isolate, isolateLatinRuns, nameOrFallback } from './bidi'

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

test('isolate takes out the direction controls of a name and isolates the rest', () => {
  const F = (s: string) => FSI + s + PDI
  const cases: [name: string, text: string | null | undefined, want: string][] = [
    ['plain Latin name', 'Project 🔒', F('Project 🔒')],
    ['plain Arabic name', 'سارة', F('سارة')],
    ['right-to-left override in a file name', 'invoice\u202Egpj.exe', F('invoicegpj.exe')],
    ['every embedding, override and pop', 'a\u202Ab\u202Bc\u202Cd\u202De\u202Ef', F('abcdef')],
    ['isolates and a stray pop that would end the outer isolate', '\u2066x\u2067y\u2068z\u2069\u2069w', F('xyzw')],
    ['marks are kept', '\u200Fعلي (2)\u200E\u061C', F('\u200Fعلي (2)\u200E\u061C')],
    ['nothing but controls', '\u202E\u2069', ''],
    ['control characters that fonts draw as boxes', 'Ali\u0000\u0007\u001B\u007F\u0085 B\nC', F('Ali BC')],
    ['joiners inside a name kept', 'می\u200Cخواهم 👩\u200D💻', F('می\u200Cخواهم 👩\u200D💻')],
    ['only zero-width characters', '\u200B\u200C\u200D\u2060\uFEFF', ''],
    ['only blanks, fillers and a combining mark', ' \u3164\u00A0\u0301\u2800', ''],
    ['empty', '', ''],
    ['missing', null, ''],
  ]
  for (const [name, text, want] of cases) assert.equal(isolate(text), want, name)
})

test('a name with nothing to draw falls back to the number, else "?"', () => {
  const cases: [name: string, names: (string | null | undefined)[], want: string][] = [
    ['a name', ['سارة', '+964700'], 'سارة'],
    ['control characters dropped', ['\u0007Ali\u0001', '+964700'], 'Ali'],
    ['zero-width name: the number', ['\u200B\u200D', '+964700'], '+964700'],
    ['override only: the number', ['\u202E', '+964700'], '+964700'],
    ['no number either', ['\u200B', null], '?'],
    ['nothing at all', [undefined], '?'],
  ]
  for (const [name, names, want] of cases) assert.equal(nameOrFallback(...names), want, name)
})
