// The members screen's model: the chat as the list knows it (kind, MLS, secret, the user's role),
// the running engine when it can change an MLS group's members, and the members model with its
// state, loaded when the screen shows.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react'
import { useActions, useChatList, useMls } from '@/state/hooks'
import { useResources } from '@/state/resources'
import type { MemberEngine, MembersChat } from './member-actions'
import { MembersModel } from './members-model'

/** The running engine when it can change members, else null (member changes then need the phone). */
function memberEngine(engine: unknown): MemberEngine | null {
  const e = engine as Partial<MemberEngine> | null
  return e && typeof e.addMembers === 'function' && typeof e.removeMembers === 'function' && typeof e.setRole === 'function'
    ? (e as MemberEngine)
    : null
}

export function useMembers(chatId: string) {
  const app = useActions()
  const chats = useChatList((s) => s.chats)
  const mls = useMls((s) => s.mls)
  const resources = useResources()
  const summary = chats.find((c) => c.id === chatId)
  const chat: MembersChat = {
    id: chatId,
    kind: summary?.kind ?? 'group',
    mls: summary?.mls === true,
    secret: summary?.secret === true,
    role: summary?.role ?? 'member',
  }
  const chatRef = useRef(chat)
  chatRef.current = chat
  const engine = memberEngine(mls)
  const engineRef = useRef(engine)
  engineRef.current = engine
  const [model] = useState(
    () =>
      new MembersModel(
        {
          api: { ...resources.members, contacts: resources.contacts.contacts },
          get engine() {
            return engineRef.current
          },
          refreshChats: () => void app.refreshChats(),
        },
        () => chatRef.current,
      ),
  )
  const state = useSyncExternalStore(model.subscribe, model.getSnapshot)
  useEffect(() => {
    void model.load()
  }, [model])
  return { summary, chat, model, state }
}
