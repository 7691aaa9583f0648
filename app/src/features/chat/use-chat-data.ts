// The background reads of one open chat, each a hook of the chat provider: the MLS history and the
// engine's status, the member names of MLS groups, the server's live group call, whether the peer is
// blocked, and marking the chat read. Their failures are ignored and leave what was there.
import { useEffect, useState } from 'react'
import type { ChatSummary } from '@/platform/api/contract/chats'
import { memberNames, type Resources } from '@/platform/api/resources'
import { useResource, type ResourceState } from '@/platform/api/use-resource'
import { isForeground } from '@/platform/notifications/visibility'
import type { ChatEngine } from '@/state/engine-and-uploads'
import { isLegacySecret } from './actions'

/** The engine as the conversation uses it: beside the reads, its status and its chat changes. */
export type ConversationEngine = ChatEngine & {
  status?(chatId: string): string | undefined
  migrate?(chatId: string): Promise<unknown>
  leave?(chatId: string): Promise<unknown>
}

/**
 * The engine's status of an MLS chat, read now and again at each change the engine reports
 * (`version`); the chat's newest display entries are loaded into the app state's store once per
 * opening and per engine (new rows reach the store from the engine itself), the chat is synced once
 * per opening, and a legacy secret chat is moved to MLS when an engine is here (then the chat list is
 * refreshed).
 */
export function useEngineChat(
  chat: Pick<ChatSummary, 'id' | 'mls' | 'secret'>,
  engine: ConversationEngine | null,
  version: number,
  refreshChats: () => Promise<unknown> | void,
  loadEntries: (chatId: string) => Promise<unknown>,
): string | null {
  const [status, setStatus] = useState<string | null>(null)
  const chatId = chat.id
  useEffect(() => {
    if (chat.mls && engine) setStatus(engine.status?.(chatId) ?? null)
  }, [chat.mls, engine, chatId, version])
  useEffect(() => {
    if (!chat.mls || !engine) return
    void loadEntries(chatId).catch(() => {})
    void engine.sync(chatId).catch(() => {})
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per opening and engine
  }, [chat.mls, engine, chatId])
  const legacy = isLegacySecret(chat)
  useEffect(() => {
    if (!legacy || !engine?.migrate) return
    void engine
      .migrate(chatId)
      .then(() => refreshChats())
      .catch(() => {})
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per engine: the chat list it refreshes does not start it again
  }, [chatId, engine, legacy])
  return status
}

const NO_NAMES: ReadonlyMap<string, string> = new Map()

/** Sender names of a group MLS chat, read again when its member count changes. */
export function useMemberNames(
  resources: Resources,
  chat: Pick<ChatSummary, 'id' | 'mls' | 'kind' | 'memberCount'>,
): ReadonlyMap<string, string> {
  const wanted = chat.mls && chat.kind !== 'direct'
  return useResource(
    wanted ? async () => memberNames(await resources.members.members(chat.id)) : null,
    [resources, chat.id, wanted, chat.memberCount],
    NO_NAMES,
  ).data
}

/** The running call of a group chat as the server reports it when the chat opens. */
export function useServerCall(resources: Resources, chat: Pick<ChatSummary, 'id' | 'kind'>): string | null {
  const group = chat.kind === 'group'
  return useResource(group ? () => resources.calls.liveCallId(chat.id) : null, [resources, chat.id, group], null).data
}

/** Whether the peer of a direct chat is blocked; `set` records a change the server accepted. */
export function useBlocked(resources: Resources, chat: Pick<ChatSummary, 'kind' | 'peer'>): ResourceState<boolean> {
  const peer = chat.kind === 'direct' ? chat.peer?.id : undefined
  return useResource(peer ? () => resources.blocks.isBlocked(peer) : null, [resources, peer], false)
}

/**
 * Marks the chat read whenever its number of rows changes (not while it has none), only while the
 * page is visible: rows that came while the window was hidden or minimised have not been seen. The app
 * state marks the open chat read when the page shows again.
 */
export function useMarkRead(chat: Pick<ChatSummary, 'id'>, rowCount: number, markRead: (chatId: string) => Promise<unknown>): void {
  const chatId = chat.id
  useEffect(() => {
    if (rowCount === 0) return
    if (isForeground()) void markRead(chatId).catch(() => {})
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a change of the count (or of the chat) marks again
  }, [rowCount, chatId])
}
