// The user's choices that outlive a session: the language and the low-data setting. Both are read
// once when the stored session is restored and kept in local storage; the language also goes to the
// server while signed in.
import type { Api } from '@/platform/api/api'
import { resourcesOf } from '@/platform/api/resources'
import { isLang, type Lang } from '@/shared/texts/brand'
import { KEYS, readLang, readLowData, writeItem, type PageStorage } from './persistence'
import { Slice } from '@/shared/lib/slice'

export interface PreferencesView {
  /** The language code ("ar" by default). */
  lang: Lang
  /** The low-data setting (false by default). */
  lowData: boolean
}

export class Preferences {
  readonly slice = new Slice<PreferencesView>({ lang: 'ar', lowData: false })

  constructor(
    private readonly storage: PageStorage,
    private readonly api: Api,
    private readonly signedIn: () => boolean,
  ) {}

  /** The stored choices (anything not one of ours reads as the default). */
  read(): PreferencesView {
    return { lang: readLang(this.storage), lowData: readLowData(this.storage) }
  }

  setLang = (lang: Lang): void => {
    if (!isLang(lang)) return
    this.slice.set({ lang })
    writeItem(this.storage, KEYS.lang, lang)
    if (this.signedIn())
      resourcesOf(this.api)
        .me.updateMe({ lang })
        .catch(() => {})
  }

  setLowData = (on: boolean): void => {
    this.slice.set({ lowData: on })
    writeItem(this.storage, KEYS.lowData, on ? '1' : '0')
  }
}
