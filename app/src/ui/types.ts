import type { StringKey } from '@/texts/keys'
import type { Vars } from '@/texts/lookup'

/** The bound text lookup of the current language (the app state's `t`). */
export type Translate = (key: StringKey, vars?: Vars) => string
