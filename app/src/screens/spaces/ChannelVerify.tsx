// A channel owner's request for the verified mark: the category, up to five documents (photos or
// PDFs, uploaded one at a time) and a note, sent for the platform's reviewers.
import { useEffect, useRef, useState } from 'react'
import { Pressable, ScrollView, Text, TextInput, View } from 'react-native'
import type { FileInput } from '@/platform/api/client'
import type { ChannelCategory } from '@/platform/api/contract/channels'
import { CHANNEL_CATEGORIES } from '@/features/spaces/channels'
import {
  CHANNEL_FILE_TYPE,
  CHANNEL_PHOTO,
  VERIFY_NOTE_MAX,
  addDocument,
  canAddDocument,
  canSendVerify,
  channelVerifyBody,
  channelVerifyInfo,
  documentKind,
  removeDocument,
  type ChannelVerifyForm,
} from '@/features/spaces/verify-model'
import { useActions, useChatList, useRtl, useT } from '@/state/hooks'
import { useBack } from '@/shared/routing/navigation'
import { useResources } from '@/state/resources'
import { to } from '@/shared/routing/routes'
import { errorKey, isolate } from '@/shared/texts'
import { Banner, Button, C, Chip, CATEGORY_ICON, CATEGORY_KEY, Header, IconBtn, VerifyPill, s } from '@/platform/ui'
import { Card, Chips, SectionTitle } from './parts'
import { pickDocument, pickPhoto } from './pick'

type Message = { kind: 'info' | 'error'; text: string } | null

export default function ChannelVerify({ chatId }: { chatId: string }) {
  const { spaces, channels } = useResources()
  const app = useActions()
  const t = useT()
  const rtl = useRtl()
  const back = useBack(to.chat(chatId))
  const chat = useChatList((l) => l.chats.find((c) => c.id === chatId))
  const info = channelVerifyInfo(chat)
  const [form, setForm] = useState<ChannelVerifyForm>(() => ({ category: info.category, docs: [], note: '', busy: false }))
  const [message, setMessage] = useState<Message>(null)
  const start = rtl ? 'right' : 'left'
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

  return (
    <View style={s.screen} testID="channel-verify">
      <Header
        title={t('verifyChannelTitle')}
        sub={chat ? isolate(chat.title) : undefined}
        left={<IconBtn label={t('back')} onPress={back} testID="back" />}
      />
      <ScrollView contentContainerStyle={{ paddingBottom: 32 }}>
        <Card testID="verify-status">
          <VerifyPill status={info.status} t={t} />
          {info.status === 'pending' ? <Text style={{ color: C.text, textAlign: start }}>{t('verifyInReview')}</Text> : null}
          {info.status === 'rejected' ? <Text style={{ color: C.danger, textAlign: start }}>{t('verifyWasRejected')}</Text> : null}
          {!info.hasHandle ? <Text style={{ color: C.danger, textAlign: start }}>{t('verifyNeedsHandle')}</Text> : null}
          <Text style={[s.muted, { textAlign: start }]}>{t('verifyChannelHint')}</Text>
        </Card>
        <View style={{ marginTop: 10 }}>
          <Banner kind={message?.kind ?? 'info'} text={message?.text} testID="verify-message" />
        </View>
        {info.mayRequest ? (
          <Card testID="verify-form">
            <SectionTitle text={t('verifyCategory')} rtl={rtl} />
            <Chips>
              {CHANNEL_CATEGORIES.map((category: ChannelCategory) => (
                <Chip
                  key={category}
                  testID={`verify-category-${category}`}
                  label={`${CATEGORY_ICON[category]} ${t(CATEGORY_KEY[category])}`}
                  on={form.category === category}
                  onPress={() => setForm((f) => ({ ...f, category }))}
                />
              ))}
            </Chips>
            <Text testID="docs-count" style={{ color: C.text, fontWeight: '600', textAlign: start, marginTop: 6 }}>
              {t('verifyDocsCount', { n: form.docs.length })}
            </Text>
            {form.docs.map((doc) => (
              <View key={doc.fileId} testID="verify-doc" style={{ flexDirection: 'row', alignItems: 'center', gap: 8 }}>
                <Text numberOfLines={1} style={{ flex: 1, color: C.text, textAlign: start }}>{`📄 ${doc.name}`}</Text>
                <Pressable
                  role="button"
                  aria-label={t('remove')}
                  testID={`remove-doc-${doc.fileId}`}
                  disabled={form.busy}
                  onPress={() => setForm((f) => removeDocument(f, doc.fileId))}
                >
                  <Text style={{ color: C.danger, fontSize: 16, paddingHorizontal: 6 }}>✕</Text>
                </Pressable>
              </View>
            ))}
            {form.docs.length < 5 ? (
              <View style={{ flexDirection: 'row', flexWrap: 'wrap', gap: 8 }}>
                <Button
                  kind="ghost"
                  title={`📷 ${t('verifyAddPhoto')}`}
                  disabled={!canAddDocument(form)}
                  onPress={() => void add(() => pickPhoto(CHANNEL_PHOTO))}
                  testID="add-photo"
                />
                <Button
                  kind="ghost"
                  title={`📎 ${t('verifyAddFile')}`}
                  disabled={!canAddDocument(form)}
                  onPress={() => void add(() => pickDocument(CHANNEL_FILE_TYPE))}
                  testID="add-file"
                />
              </View>
            ) : null}
            <Text style={[s.label, { marginTop: 8, textAlign: start }]}>{t('verifyNote')}</Text>
            <TextInput
              aria-label={t('verifyNote')}
              multiline
              numberOfLines={4}
              maxLength={VERIFY_NOTE_MAX}
              value={form.note}
              onChangeText={(note) => setForm((f) => ({ ...f, note }))}
              style={[s.input, { minHeight: 90, textAlignVertical: 'top' }]}
            />
            <Button title={t('verifySend')} disabled={!canSendVerify(form)} onPress={() => void send()} testID="verify-send" />
          </Card>
        ) : null}
      </ScrollView>
    </View>
  )
}
