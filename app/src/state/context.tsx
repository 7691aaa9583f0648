// `AppProvider` at the root of the page, and `useApp`: every slice of the app state as one object.
// Screens read the slices through their hooks (./hooks) and draw again only for what they select;
// `useApp` draws again on every change of any slice.
import { useContext, useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react'
import { Pressable, StyleSheet, Text, View } from 'react-native'
import type { Api } from '@/api/api'
import type { ChatSummary } from '@/api/contract/chats'
import type { Profile } from '@/api/contract/me'
import type { Message, StickerRef } from '@/api/contract/messages'
import type { ClientFrame, ServerEvent } from '@/api/contract/realtime'
import type { MlsChats } from '@/mls/chats'
import type { MediaRef } from '@/mls/payload'
import { APP_NAME, BRAND, RTL, errorKey, type Lang, type StringKey, type Vars } from '@/texts'
import { StoreContext, actionsOf, translatorFor, useAppStore, type PageStore } from './hooks'
import type { ChatEntryLike } from './parts'
import type { OutboxFile, OutboxItem } from '@/outbox/items'
import { clearOpenChat, setOpenChat } from './push-state'
import { useSlice } from '@/lib/slice'
import { releasePicture } from '@/start-screen/picture'
import { AppStore, type AppDeps, type AppSnapshot, type MlsState, type MlsUnreadable } from './store'
import { pageDeps } from './wiring'

export interface AppContext {
  api: Api
  token: string | null
  userId: string | null
  lang: Lang
  rtl: boolean
  lowData: boolean
  online: boolean
  chats: ChatSummary[]
  /** The chat list has been read from the server in this session (before that it is the cached one). */
  chatListLoaded: boolean
  /** Chat id → seq of a sealed message whose sender the engine has not told yet. */
  pendingSenders: Readonly<Record<string, number>>
  messages: Readonly<Record<string, Message[]>>
  me: Profile | null
  refreshMe(): Promise<void>
  t(key: StringKey, vars?: Vars): string
  setOpenChat(chatId: string): void
  clearOpenChat(chatId?: string): void
  signIn(token: string, userId: string): Promise<void>
  signOut(): Promise<void>
  setLang(lang: Lang): void
  setLowData(on: boolean): void
  refreshChats(): Promise<void>
  loadMessages(chatId: string): Promise<void>
  sendText(chatId: string, body: string, clientId?: string): Promise<void>
  sendSticker(chatId: string, sticker: StickerRef): Promise<void>
  sendFile(
    chatId: string,
    file: { uri: string; name: string; mime: string; blob?: Blob | null },
    kind: OutboxFile['kind'],
    extra?: Record<string, unknown>,
    forwardOf?: string,
  ): Promise<void>
  forwardMedia(chatId: string, media: MediaRef): Promise<void>
  pending: OutboxItem[]
  uploadProgress: Readonly<Record<string, number>>
  retrySend(clientId: string): void
  dropSend(clientId: string): Promise<void>
  markRead(chatId: string): Promise<void>
  mls: MlsChats | null
  mlsState: MlsState
  mlsUnreadable: MlsUnreadable | null
  startNewMlsDevice(): Promise<void>
  mlsVersion: number
  mlsPreview: Readonly<Record<string, ChatEntryLike>>
  importedHistory: unknown
  realtime: { send(frame: ClientFrame): boolean; listen(handler: (event: ServerEvent) => void): () => void }
  pendingInvite: string | null
  setPendingInvite(path: string | null): void
  clearPendingInvite(): void
  devicesVersion: number
  // Shared with the phone and browser builds; fixed on the desktop.
  mlsElsewhere: false
  claimMlsDevice(): Promise<void>
  secret: null
  safety: null
  calls: null
  startCall(...args: unknown[]): Promise<'callEndedFailed'>
  pendingLinkCode: null
  clearPendingLinkCode(): void
}

/** The whole app state as one object; it draws again on every change. Only inside `AppProvider`. */
export function useApp(): AppContext {
  const store = useAppStore()
  const snapshot = useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot)
  return useMemo(() => contextOf(store, snapshot), [store, snapshot])
}

/** The whole app state, or null outside `AppProvider`. */
export function useOptionalApp(): AppContext | null {
  const store = useContext(StoreContext)
  const snapshot = useSyncExternalStore(
    store?.subscribe ?? noSubscription,
    store?.getSnapshot ?? noSnapshot,
    store?.getSnapshot ?? noSnapshot,
  )
  return useMemo(() => (store && snapshot ? contextOf(store, snapshot) : null), [store, snapshot])
}

const noSubscription = () => () => {}
const noSnapshot = () => null

const noop = () => {}
const resolved = () => Promise.resolve()
// One-to-one calls do not exist on the desktop.
const startCall = () => Promise.resolve('callEndedFailed' as const)

/** The context object of a snapshot. */
export function contextOf(store: PageStore, s: AppSnapshot<MlsChats>): AppContext {
  const actions = actionsOf(store)
  return {
    ...actions,
    token: s.token,
    userId: s.userId,
    lang: s.lang,
    rtl: RTL[s.lang],
    lowData: s.lowData,
    online: s.online,
    chats: s.chats,
    chatListLoaded: s.chatListLoaded,
    pendingSenders: s.pendingSenders,
    messages: s.messages,
    me: s.me,
    t: translatorFor(s.lang),
    setOpenChat,
    clearOpenChat,
    pending: s.pending,
    uploadProgress: s.uploadProgress,
    mls: s.mls,
    mlsState: s.mlsState,
    mlsUnreadable: s.mlsUnreadable,
    mlsVersion: s.mlsVersion,
    mlsPreview: s.mlsPreview,
    importedHistory: s.importedHistory,
    pendingInvite: s.pendingInvite,
    devicesVersion: s.devicesVersion,
    mlsElsewhere: false,
    claimMlsDevice: resolved,
    secret: null,
    safety: null,
    calls: null,
    startCall,
    pendingLinkCode: null,
    clearPendingLinkCode: noop,
  }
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
