// Personal friend invites: the 8-character friend code and the install referrer pair that carries a
// code through installation.

/** 8 characters: digits 2 to 9 and lower-case letters without i, l and o (no two look alike). */
export const FRIEND_CODE_RE = /^[2-9a-hjkmnp-z]{8}$/
/** The name of the install referrer's pair that holds the code. */
export const FRIEND_REFERRER_KEY = 'vesket_invite'

/** The code itself, trimmed and lower-cased, when it is 8 alphabet characters; else null. */
export function normalizeFriendCode(text: string): string | null {
  const code = text.trim().toLowerCase()
  return FRIEND_CODE_RE.test(code) ? code : null
}

/**
 * The code in an install referrer's query string. The first pair named exactly "vesket_invite"
 * decides: its value is URI-decoded and normalised; a malformed escape gives null even when a later
 * pair would be valid.
 */
export function friendCodeFromReferrer(referrer: string): string | null {
  for (const pair of referrer.split('&')) {
    const eq = pair.indexOf('=')
    const name = eq < 0 ? pair : pair.slice(0, eq)
    if (name !== FRIEND_REFERRER_KEY) continue
    let value: string
    try {
      value = decodeURIComponent(eq < 0 ? '' : pair.slice(eq + 1))
    } catch {
      return null
    }
    return normalizeFriendCode(value)
  }
  return null
}
