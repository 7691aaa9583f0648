// The settings screen's rules outside React: who sees the admin button, what a device row says, and
// how a change reaches the screen (only once the server accepted it).
import type { Profile, SessionInfo } from '@/platform/api/contract/me'
import { platformKey } from '@/features/link/error-key'
import { errorKey, type Lang, type StringKey } from '@/shared/texts'
import type { Translate } from '@/platform/ui'

/** The admin console is offered only for a loaded profile whose platform role is not "user". */
export function showsAdmin(me: Profile | null | undefined): boolean {
  return me !== null && me !== undefined && typeof me.platformRole === 'string' && me.platformRole !== 'user'
}

const LOCALES: Record<Lang, string> = { ar: 'ar-IQ', ckb: 'ckb-IQ', en: 'en-GB' }

/** A date-time text in the language's locale; the text itself when it is not a date. */
export function localDateTime(text: string, lang: Lang): string {
  const when = new Date(text)
  if (Number.isNaN(when.getTime())) return text
  try {
    return when.toLocaleString(LOCALES[lang])
  } catch {
    return when.toLocaleString()
  }
}

export interface DeviceRow {
  name: string
  /** Platform and "linked", joined with " · "; "" when neither. */
  about: string
  /** This device, or when it was last active. */
  seen: string
  /** The action that ends another session; none for the current one. */
  action: 'removeDevice' | 'signOutDevice' | null
}

export function deviceRow(session: SessionInfo, t: Translate, lang: Lang): DeviceRow {
  const name = session.name || 'app'
  const platform = platformKey(session.platform)
  const about = [platform ? t(platform) : null, session.linked ? t('linkedDevice') : null].filter(Boolean).join(' · ')
  return {
    name,
    about,
    seen: session.current ? t('thisDevice') : t('lastActive', { when: localDateTime(session.lastSeenAt, lang) }),
    action: session.current ? null : session.linked ? 'removeDevice' : 'signOutDevice',
  }
}

/**
 * Runs a change against the server; `accepted` runs only after it succeeded, so that what the screen
 * shows changes only then. Answers the text to show for a failure, or null.
 */
export async function change(send: () => Promise<unknown>, accepted?: () => Promise<unknown> | unknown): Promise<StringKey | null> {
  try {
    await send()
  } catch (err) {
    // an answer of the server has its own text; no answer at all means the server was not reached
    return (err as { name?: unknown } | null)?.name === 'ApiError' ? errorKey(err) : 'networkDown'
  }
  await accepted?.()
  return null
}
