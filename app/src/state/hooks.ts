// How screens read the app state: one hook per slice, each with a selector, so that a component draws
// again only when what it selects changes (an upload's progress tick reaches only the readers of
// upload progress). Actions are stable functions of the store and never change between renders.
import { createContext, useCallback, useContext } from 'react'
import type { MlsChats } from '@/platform/mls/chat-engine'
import { RTL, boundPlainT, boundT, type Lang, type StringKey, type Vars } from '@/shared/texts'
import type { PreferencesView } from './preferences'
import { shownOf, type ChatListView, type ChatShown, type MlsView, type OutboxView, type RealtimeView } from './views'
import { Slice, shallowEqual, useSlice } from '@/shared/lib/slice'
import type { AppActions, AppStore, SessionView } from './store'

export type { AppActions } from './store'

/** The app state of the page: the engine it runs is the real MLS chat engine. */
export type PageStore = AppStore<MlsChats>

export const StoreContext = createContext<PageStore | null>(null)

/** The page's store; only inside `AppProvider`. */
export function useAppStore(): PageStore {
  const store = useContext(StoreContext)
  if (!store) throw new Error('the app state is read inside AppProvider only')
  return store
}

type Equal<R> = (a: R, b: R) => boolean

/** The session: readiness, token and user id, the own profile, a waiting invite. */
export function useSession<R>(select: (s: SessionView) => R, equal?: Equal<R>): R {
  return useSlice(useAppStore().session, select, equal)
}

/** The language and the low-data setting. */
export function usePreferences<R>(select: (s: PreferencesView) => R, equal?: Equal<R>): R {
  return useSlice(useAppStore().preferences.slice, select, equal)
}

/** The chat list, the cached messages of plain chats and the sealed messages whose sender is not known yet. */
export function useChatList<R>(select: (s: ChatListView) => R, equal?: Equal<R>): R {
  return useSlice(useAppStore().chatList.slice, select, equal)
}

/**
 * What one chat shows, from the one store both roads write to: the display entries of an MLS chat,
 * the server messages of any other chat.
 */
export function useChatShown(chatId: string, mls: boolean): ChatShown {
  const select = useCallback((s: ChatListView) => shownOf(s, chatId, mls), [chatId, mls])
  return useSlice(useAppStore().chatList.slice, select, shallowEqual)
}

/** The outbox's items and the progress of running uploads. */
export function useOutbox<R>(select: (s: OutboxView) => R, equal?: Equal<R>): R {
  return useSlice(useAppStore().outboxes.slice, select, equal)
}

/** The MLS chat engine, its state, its change counter and the chats' previews. */
export function useMls<R>(select: (s: MlsView<MlsChats>) => R, equal?: Equal<R>): R {
  return useSlice(useAppStore().engine.slice, select, equal)
}

/** Whether the connection is online, and the devices counter. */
export function useRealtime<R>(select: (s: RealtimeView) => R, equal?: Equal<R>): R {
  return useSlice(useAppStore().realtime.slice, select, equal)
}

// Outside `AppProvider` (a route drawn before the state is ready): signed out, in the default language.
const OUTSIDE_SESSION = new Slice<SessionView>({
  ready: false,
  restoreError: null,
  token: null,
  userId: null,
  me: null,
  pendingInvite: null,
})
const OUTSIDE_PREFERENCES = new Slice<PreferencesView>({ lang: 'ar', lowData: false })

/** The session, also outside `AppProvider` (signed out there). */
export function useOptionalSession<R>(select: (s: SessionView) => R): R {
  return useSlice(useContext(StoreContext)?.session ?? OUTSIDE_SESSION, select)
}

/** The preferences, also outside `AppProvider` (the defaults there). */
export function useOptionalPreferences<R>(select: (s: PreferencesView) => R): R {
  return useSlice(useContext(StoreContext)?.preferences.slice ?? OUTSIDE_PREFERENCES, select)
}

export type Translate = (key: StringKey, vars?: Vars) => string

const lookups = new Map<string, Translate>()

/** Text lookup in `lang`, one function per language (so it stays the same between renders). */
export function translatorFor(lang: Lang): Translate {
  let t = lookups.get(lang)
  if (!t) {
    t = boundT(lang)
    lookups.set(lang, t)
  }
  return t
}

const plainLookups = new Map<string, Translate>()

/** `translatorFor` for text that leaves the page (clipboard, sharing): values without isolate marks. */
export function plainTranslatorFor(lang: Lang): Translate {
  let t = plainLookups.get(lang)
  if (!t) {
    t = boundPlainT(lang)
    plainLookups.set(lang, t)
  }
  return t
}

/** Text lookup in the current language. */
export function useT(): Translate {
  return translatorFor(usePreferences(selectLang))
}

/** Text lookup in the current language for text that leaves the page: values without isolate marks. */
export function usePlainT(): Translate {
  return plainTranslatorFor(usePreferences(selectLang))
}

/** Whether the current language is written right to left. */
export function useRtl(): boolean {
  return RTL[usePreferences(selectLang)]
}

const selectLang = (s: PreferencesView) => s.lang

/** The app state's actions and the page's API client: the same functions for the page's whole life. */
export function useActions(): AppActions {
  return useAppStore().actions
}
