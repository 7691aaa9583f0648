// Shops: label colours, the server's limits, order totals and the shop's map link.

/** The colours a chat label may have, in the order the settings screen offers them. */
export const LABEL_COLORS = ['green', 'blue', 'amber', 'red', 'purple', 'grey'] as const
export type LabelColor = (typeof LABEL_COLORS)[number]

/** The chip colours of each label colour: background, then text. */
export const LABEL_INK: Readonly<Record<LabelColor, { bg: string; text: string }>> = {
  green: { bg: '#E3F3EA', text: '#17513A' },
  blue: { bg: '#E4ECFB', text: '#1A4185' },
  amber: { bg: '#FDF1DC', text: '#6E4609' },
  red: { bg: '#FBE5E8', text: '#8E1F33' },
  purple: { bg: '#EEE9FB', text: '#432A8C' },
  grey: { bg: '#ECEBF2', text: '#45425E' },
}

export function isLabelColor(value: unknown): value is LabelColor {
  return typeof value === 'string' && (LABEL_COLORS as readonly string[]).includes(value)
}

/**
 * What the server allows a shop. The page checks none of these itself: it shows the server's
 * refusals ("too_many_quick_replies", "too_many_labels").
 */
export const BUSINESS_LIMITS = {
  quickReplies: 50,
  labels: 20,
  labelsPerChat: 5,
  orderLines: 30,
  hoursRanges: 21,
} as const

/** A line with a count and a price in whole dinars. */
export interface PricedLine {
  qty: number
  priceIqd: number
}

/**
 * The sum of count × price over the lines, or null when it cannot be told exactly: a count or price
 * that is not a whole number, or a product or sum beyond 2^53 − 1.
 */
export function orderTotal(lines: readonly PricedLine[]): number | null {
  let sum = 0
  for (const { qty, priceIqd } of lines) {
    if (!Number.isSafeInteger(qty) || !Number.isSafeInteger(priceIqd)) return null
    const amount = qty * priceIqd
    if (!Number.isSafeInteger(amount)) return null
    sum += amount
    if (!Number.isSafeInteger(sum)) return null
  }
  return sum
}

/**
 * The shop's map link when it may be opened: an http or https address with a host. Any other
 * scheme ("javascript:", "data:", "file:" …) gives null, and the shop then shows no map link.
 */
export function mapLink(url: string | null | undefined): { href: string; host: string } | null {
  if (!url) return null
  let parsed: URL
  try {
    parsed = new URL(url.trim())
  } catch {
    return null
  }
  if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:') return null
  if (!parsed.hostname) return null
  return { href: parsed.href, host: parsed.hostname }
}

/** The host of the shop's map link, or null when there is no link that may be opened. */
export function mapHost(url: string | null | undefined): string | null {
  return mapLink(url)?.host ?? null
}
