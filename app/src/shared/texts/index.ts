// Texts and languages: one import for screens and the app state.

export { APP_NAME, BRAND, DEFAULT_LANG, LANG_LABEL, LANGS, RTL, appName, isLang, type Lang } from './brand'
export { ERROR_KEYS, errorCode, errorKey } from './errors'
export { STRING_KEYS, type StringKey } from './keys'
export { STRINGS, boundPlainT, boundT, fill, pluralForm, t, tCount, tPlain, type Strings, type Vars } from './lookup'
export { COUNTED, PLURALS, PLURAL_KEYS, type PluralForm, type PluralKey } from './plurals'
export {
  FSI,
  LRI,
  PDI,
  firstStrongDir,
  drawableName,
  isolate,
  isolateLatinRuns,
  ltr,
  nameOrFallback,
  withoutDirControls,
  type Dir,
} from './bidi'
