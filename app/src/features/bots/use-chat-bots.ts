// The bots of an open chat: their commands for the command menu, the callback buttons under their
// messages (one waits for its answer at a time), the answers that arrive as "bot_answer" frames (an
// alert sheet or a toast) and the link sheet of a link button.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react'
import type { ChatBotInfo } from '@/platform/api/contract/bots'
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { ServerEvent } from '@/platform/api/contract/realtime'
import type { Resources } from '@/platform/api/resources'
import { useResource } from '@/platform/api/use-resource'
import { BotButtonWait } from './button-wait'

const NO_BOTS: ChatBotInfo[] = []

export type BotSheet = { kind: 'link'; url: string } | { kind: 'alert'; text: string } | null

/** What a message's keyboard needs: the waiting button, and what pressing a button does. */
export interface BotButtonsEnv {
  /** The button waiting for its answer, or null. */
  waiting: { messageId: string; data: string } | null
  press(messageId: string, data: string): void
  openUrl(url: string): void
}

export interface ChatBots {
  bots: ChatBotInfo[]
  buttons: BotButtonsEnv
  sheet: BotSheet
  closeSheet(): void
}

/** Bots answer in plain chats only: not MLS, not secret, and a direct chat only when its peer is a bot. */
export function chatHasBots(chat: Pick<ChatSummary, 'kind' | 'mls' | 'secret' | 'peer'>): boolean {
  return !chat.mls && !chat.secret && !(chat.kind === 'direct' && !chat.peer?.bot)
}

export function useChatBots(
  resources: Resources,
  chat: Pick<ChatSummary, 'id' | 'kind' | 'mls' | 'secret' | 'peer' | 'memberCount'>,
  realtime: { listen(handler: (event: ServerEvent) => void): () => void },
  ui: { say(kind: 'info' | 'error', text: string): void; fail(err: unknown): void },
): ChatBots {
  const chatId = chat.id
  const wanted = chatHasBots(chat)
  const bots = useResource(
    wanted ? () => resources.bots.chatBots(chatId) : null,
    [resources, chatId, wanted, chat.memberCount],
    NO_BOTS,
  ).data
  const { say, fail } = ui
  const [wait] = useState(
    () =>
      new BotButtonWait({
        tap: (messageId, data) => resources.messages.tapBotButton(chatId, messageId, data),
        onError: (err) => fail(err),
        setTimer: (run, ms) => setTimeout(run, ms),
        clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
      }),
  )
  useEffect(() => wait.dispose, [wait])
  const waiting = useSyncExternalStore(wait.subscribe, wait.getSnapshot)
  const [sheet, setSheet] = useState<BotSheet>(null)

  useEffect(
    () =>
      realtime.listen((event) => {
        if (event.type !== 'bot_answer' || event.chatId !== chatId) return
        wait.answered(event.queryId)
        if (!event.text) return
        if (event.alert) setSheet({ kind: 'alert', text: event.text })
        else say('info', event.text)
      }),
    [realtime, chatId, wait, say],
  )

  const openUrl = useCallback((url: string) => setSheet({ kind: 'link', url }), [])
  const closeSheet = useCallback(() => setSheet(null), [])
  const buttons = useMemo(() => ({ waiting, press: wait.press, openUrl }), [waiting, wait, openUrl])
  return { bots, buttons, sheet, closeSheet }
}
