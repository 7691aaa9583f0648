// One open chat: its summary, the engine's history and status, member names, the live group call,
// the block state, the rows, the seen counts, the screen's own state and the user's actions. Mounted
// keyed by chat id, so opening another chat starts it afresh; while it is mounted the chat is the
// page's open chat and is marked read as rows arrive.
import { useRouter } from 'expo-router'
import { createContext, useCallback, useContext, useEffect, useMemo, type ReactNode } from 'react'
import type { ChatSummary } from '@/platform/api/contract/chats'
import { resourcesOf, type Resources, type SeenCount } from '@/platform/api/resources'
import { useActions, useChatList, useChatShown, useMls, useOutbox, usePreferences, useRtl, useSession, useT } from '@/state/hooks'
import { clearOpenChat, setOpenChat } from '@/state/open-chat'
import { chatActions, type ChatActions, type ConversationApp } from './conversation-actions'
import { liveCallId } from './menus'
import { useAnnounceReads } from './use-announce-reads'
import { useBlocked, useEngineChat, useMarkRead, useMemberNames, useServerCall, type ConversationEngine } from './use-chat-data'
import { useChatRows, type ChatRows } from './use-chat-rows'
import { useChatUi, type ChatUi } from './use-chat-ui'
import { useImportedLines } from '@/features/chat/imported-lines-model'
import { useChatBots, type ChatBots } from '@/features/bots/use-chat-bots'
import { useChatCommerce, type ChatCommerce } from '@/features/business/use-chat-commerce'
import { to } from '@/shared/routing/routes'

/** The conversation's view of the app state. */
function useConversationApp(): ConversationApp {
  const actions = useActions()
  const t = useT()
  const rtl = useRtl()
  const lang = usePreferences((s) => s.lang)
  const userId = useSession((s) => s.userId)
  const chats = useChatList((s) => s.chats)
  const pending = useOutbox((s) => s.pending)
  const uploadProgress = useOutbox((s) => s.uploadProgress)
  const mls = useMls((s) => s.mls)
  const mlsState = useMls((s) => s.mlsState)
  const mlsVersion = useMls((s) => s.mlsVersion)
  const importedHistory = useMls((s) => s.importedHistory)
  return useMemo(
    () => ({ ...actions, t, rtl, lang, userId, chats, pending, uploadProgress, mls, mlsState, mlsVersion, importedHistory }),
    [actions, t, rtl, lang, userId, chats, pending, uploadProgress, mls, mlsState, mlsVersion, importedHistory],
  )
}

export interface ChatState extends ChatRows {
  app: ConversationApp
  resources: Resources
  chatId: string
  /** The chat's summary from the chat list (a bare direct chat while it is not listed). */
  chat: ChatSummary
  /** The signed-in user's id ("" while signed out). */
  userId: string
  engine: ConversationEngine | null
  /** The engine's status of an MLS chat ("setting_up", "ready", "removed"), or null. */
  engineStatus: string | null
  blocked: boolean
  /** The id of the running group call, or null. */
  callId: string | null
  /** Ids of the rows that are end-to-end media. */
  sealed: ReadonlySet<string>
  reads: { counts: ReadonlyMap<number, SeenCount>; notice: boolean }
  ui: ChatUi
  /** The lines imported from another messenger's export, and the loading of earlier ones. */
  imported: ReturnType<typeof useImportedLines>
  actions: ChatActions
  /** The shop side: products for the menu's sheets, and what the structured cards do. */
  commerce: ChatCommerce
  /** The chat's bots, their buttons and answers. */
  bots: ChatBots
}

const Context = createContext<ChatState | null>(null)

/** The open chat's state; only inside a `ChatProvider`. */
export function useChat(): ChatState {
  const state = useContext(Context)
  if (!state) throw new Error('useChat outside a ChatProvider')
  return state
}

const bareChat = (id: string): ChatSummary => ({
  id,
  kind: 'direct',
  title: '',
  mls: false,
  secret: false,
  role: 'member',
  unread: 0,
  notifyMutedUntil: null,
})

export function ChatProvider({ chatId, children }: { chatId: string; children: ReactNode }) {
  const app = useConversationApp()
  const { t, lang, chats } = app
  const router = useRouter()
  const resources = resourcesOf(app.api)
  const userId = app.userId ?? ''
  const chat = useMemo(() => chats.find((c) => c.id === chatId) ?? bareChat(chatId), [chats, chatId])
  // The engine has more than the app state's type names; the conversation uses its status and moves.
  const engine = app.mls as ConversationEngine | null

  // The open chat of the page while the screen is shown, and its messages (cache first, then the server).
  useEffect(() => {
    setOpenChat(chatId)
    return () => clearOpenChat(chatId)
  }, [chatId])
  useEffect(() => {
    void app.loadMessages(chatId).catch(() => {})
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per opening: the provider is keyed by chat id
  }, [])

  const engineStatus = useEngineChat(chat, engine, app.mlsVersion, app.refreshChats, app.loadEntries)
  // What the chat shows comes from the app state's one store, whichever road its messages came by.
  const content = useChatShown(chatId, chat.mls)
  const memberNames = useMemberNames(resources, chat)
  const serverCall = useServerCall(resources, chat)
  const blocked = useBlocked(resources, chat)
  const imported = useImportedLines(chatId)
  const rows = useChatRows({
    imported,
    chat,
    content,
    outbox: app.pending,
    memberNames,
    userId,
    t,
    lang,
  })
  useMarkRead(chat, rows.rows.length, app.markRead)
  const reads = useAnnounceReads(resources.reads, chat, rows.chatRows)
  const callId = useMemo(
    () => (chat.kind === 'group' ? liveCallId(rows.chatRows, serverCall) : null),
    [chat.kind, rows.chatRows, serverCall],
  )
  const sealed = useMemo(() => new Set(rows.media.keys()), [rows.media])
  const ui = useChatUi(t)
  const joinCall = useCallback(() => router.push(to.groupCall(chatId)), [router, chatId])
  const commerce = useChatCommerce({
    resources,
    chat,
    userId,
    loadMessages: app.loadMessages,
    refreshChats: app.refreshChats,
    fail: ui.fail,
    joinCall,
  })
  const bots = useChatBots(resources, chat, app.realtime, ui)
  const actions = chatActions({
    app,
    resources,
    chat,
    userId,
    engine,
    engineStatus,
    media: rows.media,
    ui,
    setBlockedFlag: blocked.set,
    router,
  })

  const state: ChatState = {
    ...rows,
    app,
    resources,
    chatId,
    chat,
    userId,
    engine,
    engineStatus,
    blocked: blocked.data,
    callId,
    sealed,
    reads,
    ui,
    imported,
    actions,
    commerce,
    bots,
  }
  return <Context.Provider value={state}>{children}</Context.Provider>
}
