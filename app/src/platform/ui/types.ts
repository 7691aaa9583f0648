import type { StringKey } from '@/shared/texts/keys'
import type { Vars } from '@/shared/texts/lookup'

/** The bound text lookup of the current language (the app state's `t`). */
export type Translate = (key: StringKey, vars?: Vars) => string
