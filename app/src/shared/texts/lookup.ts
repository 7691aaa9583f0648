// Text lookup with English fallback, {word} placeholders and plural forms.

import { FSI, PDI } from './bidi'
import { ar } from './ar'
import { RTL, appName, type Lang } from './brand'
import { ckb } from './ckb'
import { en } from './en'
import type { StringKey } from './keys'
import { COUNTED, PLURALS, type PluralForm, type PluralForms, type PluralKey } from './plurals'

export type Strings = Readonly<Record<StringKey, string>>

/**
 * Each language's table, read when first asked for: the page's requires are inlined, so a table's
 * module runs (and its hundreds of texts are built) only in a session that shows that language, or
 * English for a text its own language lacks.
 */
export const STRINGS: Readonly<Record<Lang, Strings>> = {
  get en() {
    return en
  },
  get ar() {
    return ar
  },
  get ckb() {
    return ckb
  },
}

/** Values put into placeholders; null or undefined leaves the placeholder as written. */
export type Vars = Readonly<Record<string, string | number | boolean | null | undefined>>

const PLACEHOLDER = /\{(\w+)\}/g

function has<T extends object>(obj: T, key: PropertyKey): key is keyof T {
  return Object.prototype.hasOwnProperty.call(obj, key)
}

/**
 * Fills every {word} from vars in one pass: a value that holds braces is not
 * expanded again. With `isolate`, each non-empty value is put between FSI and
 * PDI, so that a name or a list in another script keeps its own direction and
 * cannot reorder the words around it. A link is never wrapped: share texts carry
 * it out of the app, where it has to stay a clean address.
 */
export function fill(text: string, vars: Vars, isolate = false): string {
  return text.replace(PLACEHOLDER, (whole, word: string) => {
    const value = has(vars, word) ? vars[word] : undefined
    if (value === null || value === undefined) return whole
    const str = String(value)
    return isolate && str !== '' && word !== 'link' ? FSI + str + PDI : str
  })
}

/** A whole, non-negative count from a placeholder value, or null. */
function countOf(value: Vars[string]): number | null {
  if (typeof value === 'number') return Number.isSafeInteger(value) && value >= 0 ? value : null
  if (typeof value === 'string' && /^[0-9]{1,15}$/.test(value)) return Number(value)
  return null
}

function lookup(lang: string, key: StringKey, vars: Vars, isolate: boolean): string {
  const own = has(STRINGS, lang) ? STRINGS[lang][key] : undefined
  let text = own ?? STRINGS.en[key]
  const counted = own !== undefined && has(COUNTED, lang) ? COUNTED[lang]?.[key] : undefined
  if (counted) {
    const n = has(vars, counted.by) ? countOf(vars[counted.by]) : null
    if (n !== null) text = formOf(counted.forms, n)
  }
  return fill(text, vars, isolate)
}

/**
 * The text of a key in the language, English when the language or its text is
 * missing. A text that counts something takes the plural form of its count; in
 * the right-to-left languages every value is isolated.
 */
export function t(lang: string, key: StringKey, vars: Vars = {}): string {
  return lookup(lang, key, vars, has(RTL, lang) && RTL[lang])
}

/**
 * The text of a key as `t` makes it, with the values put in as they are, in
 * every language: for text that leaves the page (the clipboard, another app's
 * share sheet, the shell's tray and window texts, desktop notifications),
 * where isolate marks would travel along as invisible characters.
 */
export function tPlain(lang: string, key: StringKey, vars: Vars = {}): string {
  return lookup(lang, key, vars, false)
}

/**
 * The lookup handed to screens: `app` is the product name in the language,
 * unless the caller gives its own.
 */
export function boundT(lang: string): (key: StringKey, vars?: Vars) => string {
  return (key, vars = {}) => t(lang, key, { app: appName(lang), ...vars })
}

/** `boundT` for text that leaves the page: the values go in without isolate marks. */
export function boundPlainT(lang: string): (key: StringKey, vars?: Vars) => string {
  return (key, vars = {}) => tPlain(lang, key, { app: appName(lang), ...vars })
}

/**
 * one for 1, two for 2, few for 0 and every n whose last two digits are
 * 03..10, many for every n whose last two digits are 11..99, else other.
 */
export function pluralForm(n: number): PluralForm {
  if (n === 1) return 'one'
  if (n === 2) return 'two'
  const lastTwo = n % 100
  if (n === 0 || (lastTwo >= 3 && lastTwo <= 10)) return 'few'
  if (lastTwo >= 11) return 'many'
  return 'other'
}

/** The form for n; a language without a `many` form uses `other` there. */
function formOf(forms: PluralForms, n: number): string {
  const form = pluralForm(n)
  return (form === 'many' ? forms.many : forms[form]) ?? forms.other
}

/** The plural form of a count, with its first {n} replaced by the number. */
export function tCount(lang: string, key: PluralKey, n: number): string {
  const table = has(PLURALS, lang) ? PLURALS[lang] : PLURALS.en
  return formOf(table[key], n).replace('{n}', String(n))
}
