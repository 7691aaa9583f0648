// A channel owner's request for the verified mark: the category, up to five documents (photos or
// PDFs, uploaded one at a time) and a note, sent for the platform's reviewers.
import { Pressable, ScrollView, Text, TextInput, View } from 'react-native'
import type { ChannelCategory } from '@/platform/api/contract/channels'
import { CHANNEL_CATEGORIES } from '@/features/spaces/channels'
import { useChannelVerify } from '@/features/spaces/use-channel-verify'
import { CHANNEL_FILE_TYPE, CHANNEL_PHOTO, VERIFY_NOTE_MAX, canAddDocument, canSendVerify } from '@/features/spaces/verify-model'
import { isolate } from '@/shared/texts'
import { Banner, Button, C, Chip, CATEGORY_ICON, CATEGORY_KEY, Header, IconBtn, VerifyPill, s } from '@/platform/ui'
import { Card, Chips, SectionTitle } from './parts'
import { pickDocument, pickPhoto } from './pick'

export default function ChannelVerify({ chatId }: { chatId: string }) {
  const { t, rtl, back, chat, info, form, edit, remove, message, add, send } = useChannelVerify(chatId)
  const start = rtl ? 'right' : 'left'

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
                  onPress={() => edit({ category })}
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
                  onPress={() => remove(doc.fileId)}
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
              onChangeText={(note) => edit({ note })}
              style={[s.input, { minHeight: 90, textAlignVertical: 'top' }]}
            />
            <Button title={t('verifySend')} disabled={!canSendVerify(form)} onPress={() => void send()} testID="verify-send" />
          </Card>
        ) : null}
      </ScrollView>
    </View>
  )
}
