// A catalogue price as typed in the add row: whole Iraqi dinars, typed with ASCII, Arabic-Indic or
// Persian digits, grouped or not, with a currency word or sign around it.
import { asciiDigits } from './name-keys'

/** Digits beyond this many are no price the page can send exactly. */
const MAX_DIGITS = 15

export type PriceInput =
  /** A whole price, or null for "ask for the price" (nothing typed, or no digit at all). */
  | { ok: true; priceIqd: number | null }
  /** A price with a fraction, one too large to send exactly, or two numbers where one was meant. */
  | { ok: false; reason: 'fraction' | 'too_large' | 'unclear' }

/**
 * Reads a price: Eastern digits count as digits; group separators ("," "٬" "." between groups of
 * three, blanks), currency words and signs are dropped. A decimal part ("12.5", "١٢٫٥") is refused
 * rather than read as another number, and so is a text holding two numbers ("12,500 - 15,000"),
 * whose digits run together would make a price nobody typed.
 */
export function parsePrice(text: string): PriceInput {
  const t = asciiDigits(text).replace(/[\u066b\u066c\u060c]/g, (c) => (c === '\u066b' ? '.' : ','))
  // A separator between digits is grouping only when every group after it has three digits.
  const numbers = t.match(/\d+(?:[.,\s\u00a0\u202f]\d+)*/g) ?? []
  if (numbers.length === 0) return { ok: true, priceIqd: null }
  if (numbers.length > 1) return { ok: false, reason: 'unclear' }
  const groups = numbers[0]!.split(/[.,\s\u00a0\u202f]/)
  if (groups.slice(1).some((g) => g.length !== 3)) return { ok: false, reason: 'fraction' }
  let digits = groups.join('')
  digits = digits.replace(/^0+(?=\d)/, '')
  if (digits.length > MAX_DIGITS || !Number.isSafeInteger(Number(digits))) return { ok: false, reason: 'too_large' }
  return { ok: true, priceIqd: Number(digits) }
}

/** Whether the add row's `add` is enabled: a name, and a price that reads. */
export function canAddItem(name: string, price: string): boolean {
  return name.trim() !== '' && parsePrice(price).ok
}
