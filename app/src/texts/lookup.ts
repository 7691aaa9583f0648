// Text lookup with English fallback, {word} placeholders and plural forms.

import { ar } from './ar'
import { appName, type Lang } from './brand'
import { ckb } from './ckb'
import { en } from './en'
import type { StringKey } from './keys'
import { PLURALS, type PluralForm, type PluralKey } from './plurals'

export type Strings = Readonly<Record<StringKey, string>>

export const STRINGS: Readonly<Record<Lang, Strings>> = { en, ar, ckb }

/** Values put into placeholders; null or undefined leaves the placeholder as written. */
export type Vars = Readonly<Record<string, string | number | boolean | null | undefined>>

const PLACEHOLDER = /\{(\w+)\}/g

function has<T extends object>(obj: T, key: PropertyKey): key is keyof T {
  return Object.prototype.hasOwnProperty.call(obj, key)
}

/** Fills every {word} from vars in one pass: a value that holds braces is not expanded again. */
export function fill(text: string, vars: Vars): string {
  return text.replace(PLACEHOLDER, (whole, word: string) => {
    const value = has(vars, word) ? vars[word] : undefined
    return value === null || value === undefined ? whole : String(value)
  })
}

/** The text of a key in the language, English when the language or its text is missing. */
export function t(lang: string, key: StringKey, vars: Vars = {}): string {
  const own = has(STRINGS, lang) ? STRINGS[lang][key] : undefined
  const text = own ?? STRINGS.en[key]
  return fill(text, vars)
}

/**
 * The lookup handed to screens: `app` is the product name in the language,
 * unless the caller gives its own.
 */
export function boundT(lang: string): (key: StringKey, vars?: Vars) => string {
  return (key, vars = {}) => t(lang, key, { app: appName(lang), ...vars })
}

/** one for 1, two for 2, few for 0 and every n whose last two digits are 03..10, else other. */
export function pluralForm(n: number): PluralForm {
  if (n === 1) return 'one'
  if (n === 2) return 'two'
  const lastTwo = n % 100
  if (n === 0 || (lastTwo >= 3 && lastTwo <= 10)) return 'few'
  return 'other'
}

/** The plural form of a count, with its first {n} replaced by the number. */
export function tCount(lang: string, key: PluralKey, n: number): string {
  const table = has(PLURALS, lang) ? PLURALS[lang] : PLURALS.en
  return table[key][pluralForm(n)].replace('{n}', String(n))
}
