import { test } from 'node:test'
import assert from 'node:assert/strict'
import { foldForSearch } from './search'

test('foldForSearch: forms that people mix up fold together', () => {
  const cases: [name: string, input: string, folded: string][] = [
    ['hamza on alef', 'أحمد إسلام آمنة', 'احمد اسلام امنه'],
    ['wasla and wavy hamza', 'ٱلله ٲ ٳ', 'الله ا ا'],
    ['yeh forms', 'ى ی ێ ئ ې ے', 'ي ي ي ي ي ي'],
    ['heh forms and teh marbuta', 'ة ە ھ ہ ۀ ۂ', 'ه ه ه ه ه ه'],
    ['waw forms', 'ؤ ۆ ۇ ۈ ۋ', 'و و و و و'],
    ['keheh, gaf and qaf to kaf', 'کریم گ ق', 'كريم ك ك'],
    ['Persian and Kurdish letters', 'چ پ ڤ ژ ڕ ڵ', 'ج ب ف ز ر ل'],
    ['Kurdish product name', 'ڤێسکێت', 'فيسكيت'],
    ['harakat and shadda', 'مُحَمَّد', 'محمد'],
    ['superscript alef', 'رحمٰن', 'رحمن'],
    ['Quranic marks', 'ق\u06D6ل\u06E8', 'كل'],
    ['tatweel', 'مـــحمد', 'محمد'],
    ['direction and zero-width controls', '\u202Bعلي\u202C \u2066Ali\u2069\u200B\u200F\u061C', 'علي ali'],
    ['soft hyphen, BOM, grapheme joiner', 'Al\u00ADi\uFEFF Ha\u034Fssan', 'ali hassan'],
    ['case and white space', '  ALI \t\n HASSAN  ', 'ali hassan'],
    ['NFKC: presentation forms and full width', '\uFEFB \uFF21\uFF4C\uFF49', 'لا ali'],
    ['NFKC composes hamza above', '\u0627\u0654', 'ا'],
    ['blank', ' \u200B\u0640 ', ''],
  ]
  for (const [name, input, folded] of cases) assert.equal(foldForSearch(input), folded, name)
})

/* eslint-disable no-misleading-character-class -- each mark is listed to be removed on its own, not as part of a cluster */
const STRIPPED_MARKS =
  /[\u0610-\u061A\u064B-\u065F\u0670\u06D6-\u06DC\u06DF-\u06E8\u06EA-\u06ED\u0640\u200B-\u200F\u202A-\u202E\u2060-\u2069\u061C\u00AD\uFEFF\u034F]/g
/* eslint-enable no-misleading-character-class */

// The steps written out one by one, to check the single-pass folding against.
function referenceFold(text: string): string {
  const map: Record<string, string> = {}
  const rows: [string, string][] = [
    ['ا', 'أإآٱٲٳ'],
    ['ي', 'ىیێئېے'],
    ['ه', 'ةەھہۀۂ'],
    ['و', 'ؤۆۇۈۋ'],
    ['ك', 'کگق'],
    ['ج', 'چ'],
    ['ب', 'پ'],
    ['ف', 'ڤ'],
    ['ز', 'ژ'],
    ['ر', 'ڕ'],
    ['ل', 'ڵ'],
  ]
  for (const [to, from] of rows) for (const ch of from) map[ch] = to
  return text
    .normalize('NFKC')
    .replace(STRIPPED_MARKS, '')
    .toLowerCase()
    .replace(/./gsu, (ch) => map[ch] ?? ch)
    .replace(/\s+/g, ' ')
    .trim()
}

test('foldForSearch agrees with the steps done one by one on seeded random text', () => {
  const alphabet = [
    ...'aZ 	\n\u00A0\u3000\u2028İß١أإآةەکگقيىیئچپڤژڕڵمُحَّـ\u200B\u200F\u2066\u2069\u00AD\uFEFF\u034F\u0654\uFEFB\uFF21😀👍🏽\u06D6\u0670',
  ]
  let x = 12345
  const next = () => {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0
    return x
  }
  for (let n = 0; n < 2000; n++) {
    let s = ''
    const len = next() % 12
    for (let i = 0; i < len; i++) s += alphabet[next() % alphabet.length]
    assert.equal(foldForSearch(s), referenceFold(s), JSON.stringify(s))
  }
})
