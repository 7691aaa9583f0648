// The app state and its companions.
export { AppProvider, contextOf, useApp, type AppContext, type AppProviderProps } from './context'
export * from './constants'
export {
  translatorFor,
  useActions,
  useAppStore,
  useChatList,
  useMls,
  useOptionalPreferences,
  useOptionalSession,
  useOutbox,
  usePreferences,
  useRealtime,
  useRtl,
  useSession,
  useT,
  type AppActions,
  type PageStore,
  type Translate,
} from './hooks'
export * from './engine-and-uploads'
export { KEYS, wipeLocalData, type PageStorage, type SecureStore } from './persistence'
export { clearOpenChat, openChat, setOpenChat } from './open-chat'
export { AppStore, systemClock, type AppDeps, type AppSnapshot, type Clock, type Connect, type MlsState, type SessionView } from './store'
