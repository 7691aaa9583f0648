// Personal friend invites: the 8-character friend code, the "/i/<code>" link on the site host, and
// the install referrer pair that carries a code through installation.

/** Digits 2 to 9 and lower-case letters without i, l and o: no two look alike. */
export const FRIEND_CODE_ALPHABET = '23456789abcdefghjkmnpqrstuvwxyz'
export const FRIEND_CODE_LENGTH = 8
export const FRIEND_CODE_RE = /^[2-9a-hjkmnp-z]{8}$/
/** The name of the install referrer's pair that holds the code. */
export const FRIEND_REFERRER_KEY = 'vesket_invite'

/** "i/" and 8 code characters, the "i" at the start or after white space or a slash, no letter or digit after. */
const FRIEND_LINK_IN_TEXT = /(?:^|[\s/])i\/([2-9a-hjkmnp-z]{8})(?![A-Za-z0-9])/i

/** The code itself, trimmed and lower-cased, when it is 8 alphabet characters; else null. */
export function normalizeFriendCode(text: string): string | null {
  const code = text.trim().toLowerCase()
  return FRIEND_CODE_RE.test(code) ? code : null
}

/** A bare code, or the code of the first friend-invite link in the text; else null. */
export function parseFriendCode(text: string): string | null {
  const bare = normalizeFriendCode(text)
  if (bare) return bare
  const m = FRIEND_LINK_IN_TEXT.exec(text)
  return m ? m[1]!.toLowerCase() : null
}

/** The install referrer that carries a code: "vesket_invite=<code>". */
export function friendReferrer(code: string): string {
  return `${FRIEND_REFERRER_KEY}=${code}`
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
