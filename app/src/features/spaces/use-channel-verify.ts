// The channel verification screen's model: the channel from the chat list and what it may ask for,
// the request's form (its category taken from the channel once the chat list has it), the documents
// uploaded one at a time, the request sent, and the message to show.
import { useEffect, useRef, useState } from 'react'
import type { FileInput } from '@/platform/api/client'
import { useBack } from '@/shared/routing/navigation'
import { to } from '@/shared/routing/routes'
import { errorKey } from '@/shared/texts'
import { useActions, useChatList, useRtl, useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import {
  addDocument,
  canAddDocument,
  channelVerifyBody,
  channelVerifyInfo,
  documentKind,
  removeDocument,
  type ChannelVerifyForm,
} from './verify-model'

type Message = { kind: 'info' | 'error'; text: string } | null

export function useChannelVerify(chatId: string) {
  const { spaces, channels } = useResources()
  const app = useActions()
  const t = useT()
  const rtl = useRtl()
  const back = useBack(to.chat(chatId))
  const chat = useChatList((l) => l.chats.find((c) => c.id === chatId))
  const info = channelVerifyInfo(chat)
  const [form, setForm] = useState<ChannelVerifyForm>(() => ({ category: info.category, docs: [], note: '', busy: false }))
  const [message, setMessage] = useState<Message>(null)
  // The chat list may arrive after the screen: the category then starts as the chat's once it does.
  const chatCategory = info.category
  useEffect(() => {
    if (chatCategory) setForm((f) => (f.category === null ? { ...f, category: chatCategory } : f))
  }, [chatCategory])

  // One upload or request at a time, also between two presses drawn from the same state.
  const running = useRef(false)
  const fail = (err: unknown) => setMessage({ kind: 'error', text: t(errorKey(err)) })
  const busy = (on: boolean) => {
    running.current = on
    setForm((f) => ({ ...f, busy: on }))
  }

  // Adds the document the picker gives (none when the user cancels), uploaded first.
  const add = async (pick: () => Promise<FileInput | null>) => {
    if (running.current || !canAddDocument(form)) return
    busy(true)
    try {
      const file = await pick()
      if (!file) return
      const fileId = await spaces.uploadDocument(file, documentKind(file.mime))
      setForm((f) => addDocument(f, { fileId, name: file.name }))
      setMessage(null)
    } catch (err) {
      fail(err)
    } finally {
      busy(false)
    }
  }

  const send = async () => {
    const body = channelVerifyBody(form)
    if (!body || running.current) return
    busy(true)
    try {
      await channels.requestVerify(chatId, body)
      await app.refreshChats().catch(() => {})
      setForm((f) => ({ ...f, docs: [], note: '' }))
      setMessage({ kind: 'info', text: t('verifySent') })
    } catch (err) {
      fail(err)
    } finally {
      busy(false)
    }
  }

  const edit = (change: Partial<Pick<ChannelVerifyForm, 'category' | 'note'>>) => setForm((f) => ({ ...f, ...change }))
  const remove = (fileId: string) => setForm((f) => removeDocument(f, fileId))

  return { t, rtl, back, chat, info, form, edit, remove, message, add, send }
}

export type ChannelVerifyModel = ReturnType<typeof useChannelVerify>
