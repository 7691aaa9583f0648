// Formats that the screens share: list times, dates, counts and prices.

export type FormatLang = 'ar' | 'ckb' | 'en'

/** How a screen shows dates and counts: the platform locale, the homework list's, or Latin digits. */
export type LocaleUse = 'default' | 'homework' | 'latinDigits'

function rtlLang(lang: string): lang is 'ar' | 'ckb' {
  return lang === 'ar' || lang === 'ckb'
}

/**
 * The locale for dates and counts. English (and anything unknown) is "en-GB";
 * Arabic and Kurdish use "ar-IQ" (Arabic-Indic digits), the homework list
 * "ckb-IQ" for Kurdish, and results and link lists the language with Latin digits.
 */
export function localeFor(lang: string, use: LocaleUse = 'default'): string {
  if (!rtlLang(lang)) return 'en-GB'
  if (use === 'latinDigits') return `${lang}-IQ-u-nu-latn`
  if (use === 'homework' && lang === 'ckb') return 'ckb-IQ'
  return 'ar-IQ'
}

// Sorani month names of the Gregorian calendar as Iraq's Kurdish readers know them, in the forms of
// the Unicode locale data. Browsers often ship without Kurdish locale data and then name the months
// in Arabic, so the day lines do not depend on the platform for them.
const CKB_MONTHS = [
  'کانوونی دووەم',
  'شوبات',
  'ئازار',
  'نیسان',
  'ئایار',
  'حوزەیران',
  'تەمووز',
  'ئاب',
  'ئەیلوول',
  'تشرینی یەکەم',
  'تشرینی دووەم',
  'کانونی یەکەم',
]

export interface DayLineFormat {
  format(date: Date): string
}

/**
 * The date of a day line of the conversation (day, the month's name, year) in the reader's
 * language: en-GB for English, ar-IQ for Arabic, and for Kurdish the Kurdish month name with
 * Arabic-Indic digits ("٢٥ی کانونی یەکەمی ٢٠٢٥").
 */
export function dayLineFormat(lang: string): DayLineFormat {
  if (lang !== 'ckb') return new Intl.DateTimeFormat(localeFor(lang), { day: 'numeric', month: 'long', year: 'numeric' })
  const digits = new Intl.NumberFormat('ar-IQ', { useGrouping: false })
  return { format: (d) => `${digits.format(d.getDate())}ی ${CKB_MONTHS[d.getMonth()]}ی ${digits.format(d.getFullYear())}` }
}

function two(n: number): string {
  return String(n).padStart(2, '0')
}

/** Local time of day as HH:MM on a 24-hour clock (the chat list's last-message time). */
export function fmtListTime(when: Date | number | string): string {
  const date = when instanceof Date ? when : new Date(when)
  if (Number.isNaN(date.getTime())) return ''
  return `${two(date.getHours())}:${two(date.getMinutes())}`
}

/** A date through the platform's locale formatting; an invalid date gives the empty text. */
export function fmtDate(
  lang: string,
  when: Date | number | string,
  options: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'short', year: 'numeric' },
  use: LocaleUse = 'default',
): string {
  const date = when instanceof Date ? when : new Date(when)
  if (Number.isNaN(date.getTime())) return ''
  return new Intl.DateTimeFormat(localeFor(lang, use), options).format(date)
}

/** A count in the locale of the language (the transparency report). */
export function fmtNumber(lang: string, n: number, use: LocaleUse = 'default'): string {
  return new Intl.NumberFormat(localeFor(lang, use)).format(n)
}

// Made on first use: the chat list loads this module, and a price is rarely on the first screen.
let grouped: Intl.NumberFormat | undefined

/**
 * A price in whole Iraqi dinars: the number grouped with commas, a space and
 * the text of `iqd`; no price (or a value that is not a number) shows `askPrice`.
 */
export function fmtPrice(price: number | null | undefined, t: (key: 'iqd' | 'askPrice') => string): string {
  if (price === null || price === undefined || !Number.isFinite(price)) return t('askPrice')
  grouped ??= new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 })
  return `${grouped.format(Math.round(price))} ${t('iqd')}`
}
