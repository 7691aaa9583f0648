// Digits and phone numbers as people type them: Arabic-Indic digits, spaces, dashes and the national,
// international or bare forms of an Iraqi mobile number.

/** Every Arabic-Indic (U+0660–U+0669) and extended Arabic-Indic (U+06F0–U+06F9) digit as its ASCII digit. */
export function asciiDigits(text: string): string {
  return text.replace(/[\u0660-\u0669\u06f0-\u06f9]/g, (d) => {
    const c = d.charCodeAt(0)
    return String(c >= 0x06f0 ? c - 0x06f0 : c - 0x0660)
  })
}

/** "+964" and the ten digits of an Iraqi mobile number (7, then 3 to 9, then eight digits), or null. */
export function normalizeIraqiMobile(text: string): string | null {
  let s = asciiDigits(text).replace(/[\p{Cf}\u00a0\u2007\u202f\s\-().]/gu, '')
  if (s.startsWith('+')) s = s.slice(1)
  else if (s.startsWith('00')) s = s.slice(2)
  if (s.startsWith('964')) s = s.slice(3)
  if (s.startsWith('0')) s = s.slice(1)
  return /^7[3-9][0-9]{8}$/.test(s) ? `+964${s}` : null
}

/** The sign-in code as sent: typed on any keyboard, with ASCII digits and without spaces. */
export function signInCode(text: string): string {
  return asciiDigits(text).replace(/\s/g, '')
}

/** The verify button needs six characters of the code as it will be sent. */
export const SIGN_IN_CODE_LENGTH = 6
export const canVerify = (code: string): boolean => signInCode(code).length >= SIGN_IN_CODE_LENGTH

/** The phone number typed to confirm deleting the account, as sent: ASCII digits, trimmed. */
export function deleteConfirmPhone(text: string): string {
  return asciiDigits(text).trim()
}
export const canDeleteAccount = (text: string): boolean => deleteConfirmPhone(text).length >= 9
