// The shop settings screen's model: the business settings as loaded and as edited, and what a save
// sends. Nothing can be saved before the settings have loaded: a save then would send empty fields
// and wipe the shop's address, hours and away message. A failed load offers retry instead.
import type { AwayMode, BusinessSettings, QuickReply } from '@/platform/api/contract/shops'
import { draftFromHours, hoursFromDraft, type DayDraft } from './hours'

export const ADDRESS_MAX = 300
export const MAP_URL_MAX = 500
export const AWAY_TEXT_MAX = 500
export const TIME_FIELD_MAX = 5
export const QUICK_REPLY_TITLE_MAX = 40
export const QUICK_REPLY_BODY_MAX = 1000
export const LABEL_NAME_MAX = 24
export const AWAY_MODES: readonly AwayMode[] = ['off', 'closed', 'always']

/** The fields of the settings card as typed. */
export interface SettingsForm {
  address: string
  mapUrl: string
  hours: DayDraft[]
  awayMode: AwayMode
  awayText: string
}

export type SettingsState =
  { status: 'loading' } | { status: 'failed'; error: unknown } | { status: 'loaded'; loaded: BusinessSettings; form: SettingsForm }

export const settingsLoading: SettingsState = { status: 'loading' }

export function formFromSettings(s: BusinessSettings): SettingsForm {
  return {
    address: s.address ?? '',
    mapUrl: s.mapUrl ?? '',
    hours: draftFromHours(s.hours ?? []),
    awayMode: s.away?.mode ?? 'off',
    awayText: s.away?.text ?? '',
  }
}

/** The settings arrived (the first load, or the answer of a save): the form shows them. */
export function settingsLoaded(settings: BusinessSettings): SettingsState {
  return { status: 'loaded', loaded: settings, form: formFromSettings(settings) }
}

export function settingsFailed(error: unknown): SettingsState {
  return { status: 'failed', error }
}

/** An edit of the form; before the settings loaded there is nothing to edit. */
export function editSettings(state: SettingsState, change: Partial<SettingsForm>): SettingsState {
  return state.status === 'loaded' ? { ...state, form: { ...state.form, ...change } } : state
}

export function editHours(state: SettingsState, day: number, field: 'open' | 'close', text: string): SettingsState {
  if (state.status !== 'loaded') return state
  const hours = state.form.hours.map((d, i) => (i === day ? { ...d, [field]: text } : d))
  return editSettings(state, { hours })
}

/**
 * The body of the save, or null while the settings have not loaded: the address trimmed, the map
 * link trimmed or null, the hours from the edited rows and the hours last loaded, the away mode
 * with its trimmed text.
 */
export function settingsToSave(state: SettingsState): BusinessSettings | null {
  if (state.status !== 'loaded') return null
  const { form, loaded } = state
  const mapUrl = form.mapUrl.trim()
  return {
    address: form.address.trim(),
    mapUrl: mapUrl || null,
    hours: hoursFromDraft(form.hours, loaded.hours ?? []),
    away: { mode: form.awayMode, text: form.awayText.trim() },
  }
}

/** The quick replies with a new one, sorted by title in the reader's language. */
export function withQuickReply(list: readonly QuickReply[], reply: QuickReply, lang: string): QuickReply[] {
  return [...list, reply].sort((a, b) => a.title.localeCompare(b.title, lang))
}

/** A new quick reply from the typed fields; null until both are non-blank. */
export function newQuickReply(title: string, body: string): { title: string; body: string } | null {
  const t = title.trim()
  const b = body.trim()
  return t && b ? { title: t, body: b } : null
}

const QUICK_REPLY_PREVIEW = 60

/** A quick reply in the shop bar's sheet: its title, " — " and its body's first 60 characters. */
export function quickReplyLabel(reply: Pick<QuickReply, 'title' | 'body'>): string {
  const chars = Array.from(reply.body)
  const body = chars.length > QUICK_REPLY_PREVIEW ? `${chars.slice(0, QUICK_REPLY_PREVIEW).join('')}…` : reply.body
  return `${reply.title} — ${body}`
}
