// The bar the user writes with: attach, stickers and emoji, the text field, send or voice note. The
// composer's model holds its state and actions; the recording bar, the writing bar, the sticker
// picker and the attach sheet each draw a part of it.
import { memo } from 'react'
import { Pressable, Text, TextInput, View } from 'react-native'
import type { StickerRef } from '@/platform/api/contract/messages'
import { useComposer, type ComposerHandlers, type ComposerModel } from '@/features/chat/use-composer'
import { C, Sheet, fmtDuration } from '@/platform/ui'
import { StickerPicker } from './Stickers'

export interface ComposerProps extends ComposerHandlers {
  text: string
  setText: (text: string) => void
  onSend: () => void
  editing: boolean
  plainOnly: boolean
  filesOnly: boolean
  onSticker?: (sticker: StickerRef) => void
}

function ComposerImpl(props: ComposerProps) {
  const { text, setText, onSticker, editing } = props
  const m = useComposer(props)
  if (m.recording) return <RecordingBar m={m} />
  return (
    <View>
      <WritingBar m={m} {...props} />
      {m.picker && !editing ? (
        <StickerPicker
          recent={m.recent}
          onEmoji={(e) => setText(text + e)}
          {...(onSticker
            ? {
                onSticker: (ref: StickerRef) => {
                  m.remember(ref)
                  onSticker(ref)
                },
              }
            : {})}
        />
      ) : null}
      <AttachSheet m={m} filesOnly={props.filesOnly} />
    </View>
  )
}

/** The composer; kept apart from the list so that typing re-renders only the bar. */
export const Composer = memo(ComposerImpl)

/** While a voice note records: cancel, the clock, stop and send. */
function RecordingBar({ m }: { m: ComposerModel }) {
  const { t } = m
  return (
    <View style={bar} testID="recording-bar">
      <Pressable
        testID="record-cancel"
        accessibilityRole="button"
        accessibilityLabel={t('cancel')}
        onPress={() => void m.stop(true)}
        style={iconBtn}
      >
        <Text style={{ color: C.danger, fontSize: 20 }}>✕</Text>
      </Pressable>
      <View style={{ flex: 1, flexDirection: 'row', alignItems: 'center', gap: 8 }}>
        <View style={{ width: 10, height: 10, borderRadius: 5, backgroundColor: C.danger }} />
        <Text style={{ color: C.text, fontVariant: ['tabular-nums'] }}>
          {t('recording')} {fmtDuration(m.elapsed)}
        </Text>
      </View>
      <Pressable testID="record-send" accessibilityRole="button" onPress={() => void m.stop(false)} style={sendBtn}>
        <Text style={{ color: C.primaryText, fontWeight: '700' }}>{t('stopAndSend')}</Text>
      </Pressable>
    </View>
  )
}

/** Attach, the sticker toggle, the text field, and send (or a voice note while nothing is typed). */
function WritingBar({ m, text, setText, onSend, editing, plainOnly, filesOnly }: { m: ComposerModel } & ComposerProps) {
  const { t, busy } = m
  const showSend = text.trim() !== '' || editing || plainOnly || filesOnly
  return (
    <View style={bar}>
      {!editing && !plainOnly ? (
        <Pressable
          testID="attach"
          accessibilityRole="button"
          accessibilityLabel={t('document')}
          disabled={busy}
          onPress={() => m.setAttach(true)}
          style={iconBtn}
        >
          <Text style={{ fontSize: 20, color: busy ? C.muted : C.text }}>{busy ? '…' : '📎'}</Text>
        </Pressable>
      ) : null}
      {!editing ? (
        <Pressable
          testID="sticker-toggle"
          accessibilityRole="button"
          accessibilityLabel={t('emoji')}
          onPress={m.togglePicker}
          style={iconBtn}
        >
          <Text style={{ fontSize: 20 }}>{m.picker ? '⌨️' : '😊'}</Text>
        </Pressable>
      ) : null}
      <TextInput
        ref={m.input}
        testID="composer-input"
        value={text}
        onChangeText={setText}
        onFocus={() => m.setPicker(false)}
        onSubmitEditing={onSend}
        blurOnSubmit={false}
        submitBehavior="submit"
        placeholder={busy ? t('uploading') : t('typeMessage')}
        placeholderTextColor={C.muted}
        style={{
          flex: 1,
          color: C.text,
          backgroundColor: C.background,
          borderRadius: 20,
          paddingHorizontal: 14,
          paddingVertical: 10,
          fontSize: 16,
          minWidth: 0,
          // An empty field shows its placeholder at the start edge of the page; typed text then takes
          // the side of its own direction.
          textAlign: text ? undefined : m.rtl ? 'right' : 'left',
        }}
      />
      {showSend ? (
        <Pressable testID="send" accessibilityRole="button" onPress={onSend} style={sendBtn}>
          <Text style={{ color: C.primaryText, fontWeight: '700' }}>{editing ? t('save') : t('send')}</Text>
        </Pressable>
      ) : (
        <Pressable
          testID="voice"
          accessibilityRole="button"
          accessibilityLabel={t('voiceNote')}
          disabled={busy}
          onPress={() => void m.record()}
          style={[iconBtn, { width: 44, height: 40 }]}
        >
          <Text style={{ fontSize: 20, opacity: busy ? 0.5 : 1 }}>🎤</Text>
        </Pressable>
      )}
    </View>
  )
}

/** What can be attached: a photo (not where only files go), a video, a document. */
function AttachSheet({ m, filesOnly }: { m: ComposerModel; filesOnly: boolean }) {
  const { t } = m
  return (
    <Sheet
      visible={m.attach}
      onClose={() => m.setAttach(false)}
      cancelLabel={t('cancel')}
      actions={[
        ...(filesOnly ? [] : [{ id: 'attach-photo', label: `🖼  ${t('photo')}`, onPress: () => void m.pick('photo') }]),
        { id: 'attach-video', label: `🎬  ${t('video')}`, onPress: () => void m.pick('video') },
        { id: 'attach-document', label: `📄  ${t('document')}`, onPress: () => void m.pick('document') },
      ]}
    />
  )
}

const bar = {
  flexDirection: 'row' as const,
  alignItems: 'center' as const,
  gap: 6,
  paddingHorizontal: 8,
  paddingVertical: 8,
  backgroundColor: C.surface,
  borderTopWidth: 1,
  borderTopColor: C.line,
}
const iconBtn = { width: 40, height: 40, alignItems: 'center' as const, justifyContent: 'center' as const, borderRadius: 20 }
const sendBtn = {
  paddingHorizontal: 16,
  height: 40,
  borderRadius: 20,
  backgroundColor: C.primary,
  alignItems: 'center' as const,
  justifyContent: 'center' as const,
}
