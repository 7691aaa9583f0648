import assert from 'node:assert/strict'
import { test } from 'node:test'
import { compareNameKeys, editDistance, nameKey } from './name-keys'

test('nameKey: look-alike spellings share one key', () => {
  const CASES: [name: string, a: string, b: string][] = [
    ['Cyrillic а and е', 'B\u0430ghd\u0430d N\u0435ws', 'Baghdad News'],
    ['Greek ο and Cyrillic р', '\u03bffficial \u0440ress', 'official press'],
    ['Arabic-Indic digits', 'قناة ١٢٣', 'قناة 123'],
    ['Persian digits', 'کەناڵ ۴۵', 'کەناڵ 45'],
    ['rn is m', 'Modern Ministry', 'Modem Mlnistry'],
    ['vv is w', 'vvorld news', 'world news'],
    ['i, 1 and | are l', '1nfo |ine', 'lnfo line'],
    ['0 is o', 'r0ad', 'road'],
    ['case, spaces and punctuation', '  Al-Mada  NEWS!! ', 'almadanews'],
    ['accents and combining marks', 'Ministère de la Santé', 'ministere de la sante'],
    ['invisible characters', 'Min\u200bis\u2066try\ufe0f\u{e0041}', 'Ministry'],
    ['Arabic marks, tatweel and letter forms', 'وَزارة الصحـــة', 'وزاره الصحه'],
    ['full-width letters', '\uff2e\uff25\uff37\uff33', 'news'],
  ]
  for (const [name, a, b] of CASES) assert.equal(nameKey(a), nameKey(b), name)
  assert.equal(nameKey('Al-Mada NEWS'), 'almadanews')
  assert.equal(nameKey('رn'), 'رn', 'rn needs both Latin letters')
  assert.notEqual(nameKey('Baghdad'), nameKey('Basra'))
})

test('editDistance: optimal string alignment, cut off above max', () => {
  const CASES: [a: string, b: string, max: number | undefined, want: number][] = [
    ['', '', undefined, 0],
    ['abc', '', undefined, 3],
    ['kitten', 'sitting', undefined, 3],
    ['abcd', 'abdc', undefined, 1],
    ['ca', 'abc', undefined, 3],
    ['مدرسة', 'مدرسه', undefined, 1],
    ['a😀b', 'ab', undefined, 1],
    ['kitten', 'sitting', 1, 2],
    ['abc', 'abcdef', 2, 3],
    ['abcdef', 'abcdeg', 2, 1],
  ]
  for (const [a, b, max, want] of CASES) assert.equal(editDistance(a, b, max), want, `${a}/${b}/${max}`)
})

test('compareNameKeys', () => {
  const CASES: [name: string, a: string, b: string, want: 'same' | 'near' | 'contains' | null][] = [
    ['protected key too short', 'ab', 'ab', null],
    ['empty new key', '', 'abcdef', null],
    ['equal, 3 long', 'abc', 'abc', 'near'],
    ['equal, 5 long', 'abcde', 'abcde', 'near'],
    ['equal, 6 long', 'abcdef', 'abcdef', 'same'],
    ['one edit, 4 long', 'abcx', 'abcd', 'near'],
    ['one edit, 3 long', 'abx', 'abc', null],
    ['two edits, 9 long', 'ministrxx', 'ministryy', 'near'],
    ['two edits, 8 long', 'minisxxy', 'ministry', null],
    ['swap counts one', 'minsitry', 'ministry', 'near'],
    ['holds a 5-long key', 'the health office', 'healt', 'contains'],
    ['holds a 4-long key', 'the heal office', 'heal', null],
    ['part of a longer key', 'ministry', 'ministryofhealth', null],
    ['part of, long enough share', 'stryofhealth', 'ministryofhealth', 'contains'],
    ['unrelated', 'basrasport', 'baghdadnews', null],
  ]
  for (const [name, a, b, want] of CASES) assert.equal(compareNameKeys(a, b), want, name)
})
