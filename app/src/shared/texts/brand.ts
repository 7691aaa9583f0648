// Language codes, writing direction and the product's names.

export type Lang = 'ar' | 'ckb' | 'en'

/** The order of every language picker. */
export const LANGS: readonly Lang[] = ['ar', 'ckb', 'en']

/** The language before anything is stored. */
export const DEFAULT_LANG: Lang = 'ar'

export const RTL: Readonly<Record<Lang, boolean>> = { ar: true, ckb: true, en: false }

/** Each language's name in itself. */
export const LANG_LABEL: Readonly<Record<Lang, string>> = { ar: 'العربية', ckb: 'کوردی', en: 'English' }

export function isLang(value: unknown): value is Lang {
  return value === 'ar' || value === 'ckb' || value === 'en'
}

export const BRAND = {
  displayName: 'Vesket',
  nameAr: 'فيسكت',
  nameCkb: 'ڤێسکێت',
  // Deployment values: the host of chat and organisation invite links, and of
  // friend-invite links.
  linkHost: 'join.vesket.example',
  siteHost: 'vesket.example',
  colors: {
    primary: '#2A2170',
    primaryText: '#FFFFFF',
    primarySubText: '#C9C3F2',
    accent: '#E3AA45',
    onAccent: '#1A1545',
    accentText: '#8A5A0F',
    background: '#FAF9FE',
    surface: '#FFFFFF',
    text: '#1A1545',
    muted: '#5D5A78',
    line: '#DEDBEE',
    bubbleOwn: '#2A2170',
    bubbleOwnText: '#FFFFFF',
    bubbleOwnMuted: '#C9C3F2',
    bubbleOwnAccent: '#F0C062',
    bubbleOwnDanger: '#FFB3BF',
    bubbleOther: '#FFFFFF',
    danger: '#C2334A',
    success: '#1D7A55',
  },
} as const

/** The document title, whatever the language. */
export const APP_NAME = BRAND.displayName

/** The product name in the script of the language; the Latin name for anything else. */
export function appName(lang: string): string {
  if (lang === 'ar') return BRAND.nameAr
  if (lang === 'ckb') return BRAND.nameCkb
  return BRAND.displayName
}
