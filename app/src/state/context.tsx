// `AppProvider` at the root of the page, and `useApp`: every slice of the app state as one object, for
// test pages. Screens read the slices through their hooks (./hooks) and draw again only for what they
// select; `useApp` draws again on every change of any slice.
import { useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react'
import { Pressable, StyleSheet, Text, View } from 'react-native'
import type { MlsChats } from '@/platform/mls/chat-engine'
import { APP_NAME, BRAND, RTL, errorKey, type Lang } from '@/shared/texts'
import { StoreContext, translatorFor, useAppStore, type AppActions, type PageStore, type Translate } from './hooks'
import { clearOpenChat, setOpenChat } from './open-chat'
import { useSlice } from '@/shared/lib/slice'
import { releasePicture } from '@/platform/start-screen/picture'
import { AppStore, type AppDeps, type AppSnapshot } from './store'
import { pageDeps } from './page-deps'

/** The whole app state as one object: every slice's snapshot, the actions, and the text lookup. */
export type AppContext = AppSnapshot<MlsChats> &
  AppActions & {
    rtl: boolean
    t: Translate
    setOpenChat(chatId: string): void
    clearOpenChat(chatId?: string): void
  }

/** The whole app state as one object; it draws again on every change. Only inside `AppProvider`. */
export function useApp(): AppContext {
  const store = useAppStore()
  const snapshot = useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot)
  return useMemo(() => contextOf(store, snapshot), [store, snapshot])
}

/** The context object of a snapshot. */
export function contextOf(store: PageStore, s: AppSnapshot<MlsChats>): AppContext {
  return { ...s, ...store.actions, rtl: RTL[s.lang], t: translatorFor(s.lang), setOpenChat, clearOpenChat }
}

/** Document direction, language and title follow the language. */
function applyDirection(lang: Lang): void {
  if (typeof document === 'undefined') return
  document.documentElement.dir = RTL[lang] ? 'rtl' : 'ltr'
  document.documentElement.lang = lang
  document.title = APP_NAME
}

export interface AppProviderProps {
  children: ReactNode
  /** The pieces the state runs on; the page's own by default. */
  deps?: () => AppDeps<MlsChats>
}

/** Owns the session-wide state; renders its children once the stored session has been read. */
export function AppProvider({ children, deps }: AppProviderProps) {
  const [store] = useState<PageStore>(() => new AppStore((deps ?? pageDeps)()))
  // The provider lives as long as the page; the session is not torn down when React re-runs effects.
  // Read at the first commit rather than after the first paint: nothing is drawn until it is read.
  useLayoutEffect(() => {
    void store.restore()
  }, [store])
  // The provider itself reads only what decides whether its children are drawn.
  const ready = useSlice(store.session, (s) => s.ready)
  const restoreError = useSlice(store.session, (s) => s.restoreError)
  const lang = useSlice(store.preferences.slice, (s) => s.lang)
  useEffect(() => applyDirection(lang), [lang])
  // The keychain's failure is shown, not a picture of the screen the user expects.
  useLayoutEffect(() => {
    if (!ready && restoreError !== null && typeof document !== 'undefined') releasePicture(document)
  }, [ready, restoreError])
  if (!ready) {
    if (restoreError === null) return null
    const t = translatorFor(lang)
    // The keychain could not be read: the session is not dropped, the failure is shown and retried.
    return (
      <View style={styles.centre} testID="session-unreadable">
        <Text style={styles.text}>{t(errorKey(restoreError))}</Text>
        <Pressable accessibilityRole="button" onPress={() => void store.retryRestore()} style={styles.button}>
          <Text style={styles.buttonText}>{t('tryAgain')}</Text>
        </Pressable>
      </View>
    )
  }
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>
}

const styles = StyleSheet.create({
  centre: { flex: 1, alignItems: 'center', justifyContent: 'center', gap: 12, padding: 24, backgroundColor: BRAND.colors.background },
  text: { color: BRAND.colors.text, fontSize: 15, textAlign: 'center' },
  button: { paddingHorizontal: 16, paddingVertical: 8, borderRadius: 8, backgroundColor: BRAND.colors.primary },
  buttonText: { color: BRAND.colors.primaryText, fontWeight: '600' },
})
