// The bar the user writes with: attach, stickers and emoji, the text field, send or voice note.
import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react'
import { Pressable, Text, TextInput, View } from 'react-native'
import type { StickerRef } from '@/api/contract/messages'
import { documentFile, photoFile, photoQuality, videoFile, type PickedFile } from '@/chat/attachments'
import { finishVoiceNote } from '@/chat/composer'
import { useRecentStickers } from '@/chat/sticker-store'
import { voiceOptions } from '@/chat/voice'
import { usePreferences, useRtl, useSession, useT } from '@/state/hooks'
import { C, Sheet, fmtDuration } from '@/ui'
import type { StringKey } from '@/texts'
import { MicDeniedError, pickFile, reencodePhoto, startRecording, type Recording } from '@/chat/pickers'
import { StickerPicker } from './Stickers'

export type FileKind = 'image' | 'file' | 'voice'

export interface ComposerProps {
  text: string
  setText: (text: string) => void
  onSend: () => void
  onFile: (file: PickedFile, kind: FileKind, extra: Record<string, unknown>) => Promise<unknown>
  editing: boolean
  plainOnly: boolean
  filesOnly: boolean
  onSticker?: (sticker: StickerRef) => void
  onError: (key: StringKey) => void
  /**
   * Hands the field's focus from one chat's composer to the next: when this composer goes away it
   * notes whether its field had the focus, and a composer that comes with the focus noted takes it.
   */
  focusCarry?: { focused: boolean }
}

function ComposerImpl({ text, setText, onSend, onFile, editing, plainOnly, filesOnly, onSticker, onError, focusCarry }: ComposerProps) {
  const t = useT()
  const userId = useSession((s) => s.userId)
  const lowData = usePreferences((s) => s.lowData)
  const rtl = useRtl()
  const { recent, remember } = useRecentStickers(userId)
  const [picker, setPicker] = useState(false)
  const [attach, setAttach] = useState(false)
  const [busy, setBusy] = useState(false)
  const [recording, setRecording] = useState<Recording | null>(null)
  const [elapsed, setElapsed] = useState(0)
  const input = useRef<TextInput>(null)
  const live = useRef<Recording | null>(null)
  // Runs before the field leaves the page, while it may still have the focus.
  useLayoutEffect(() => {
    if (!focusCarry) return
    if (focusCarry.focused) input.current?.focus()
    focusCarry.focused = false
    return () => {
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the field as it is when the composer goes, which is what carries the focus
      focusCarry.focused = input.current?.isFocused() ?? false
    }
  }, [focusCarry])

  useEffect(() => {
    if (!recording) return
    const timer = setInterval(() => setElapsed(Date.now() - recording.startedAt), 250)
    return () => clearInterval(timer)
  }, [recording])
  // A recording under way when the composer goes away is stopped and thrown away.
  useEffect(
    () => () => {
      void live.current?.stop().then((r) => r.uri && URL.revokeObjectURL(r.uri))
      live.current = null
    },
    [],
  )

  const handOver = (file: PickedFile, kind: FileKind, extra: Record<string, unknown>) => {
    setBusy(true)
    void Promise.resolve()
      .then(() => onFile(file, kind, extra))
      .catch(() => {})
      .finally(() => setBusy(false))
  }

  const pick = async (what: 'photo' | 'video' | 'document') => {
    const asset = await pickFile(what === 'photo' ? 'image/*' : what === 'video' ? 'video/*' : '*/*')
    if (!asset) return
    if (what === 'photo') {
      const { file, extra } = photoFile(await reencodePhoto(asset, photoQuality(lowData)))
      handOver(file, 'image', extra)
    } else if (what === 'video') {
      handOver(videoFile(asset), 'file', {})
    } else {
      handOver(documentFile(asset), 'file', {})
    }
  }

  const record = async () => {
    let r: Recording
    try {
      r = await startRecording(voiceOptions(lowData))
    } catch (err) {
      onError(err instanceof MicDeniedError ? 'micDenied' : 'somethingWrong')
      return
    }
    live.current = r
    setElapsed(0)
    setRecording(r)
  }

  const stop = async (cancelled: boolean) => {
    const r = live.current
    if (!r) return
    live.current = null
    setRecording(null)
    const durationMs = Date.now() - r.startedAt
    const got = await r.stop().catch(() => ({ uri: null, blob: null }))
    const done = await finishVoiceNote({
      cancelled,
      uri: got.uri,
      durationMs,
      read: async () => {
        if (!got.blob) throw new Error('no bytes')
        return got.blob
      },
    })
    if (!done) {
      if (got.uri) URL.revokeObjectURL(got.uri)
      return
    }
    handOver(done.file, 'voice', done.extra)
  }

  if (recording) {
    return (
      <View style={bar} testID="recording-bar">
        <Pressable
          testID="record-cancel"
          accessibilityRole="button"
          accessibilityLabel={t('cancel')}
          onPress={() => void stop(true)}
          style={iconBtn}
        >
          <Text style={{ color: C.danger, fontSize: 20 }}>✕</Text>
        </Pressable>
        <View style={{ flex: 1, flexDirection: 'row', alignItems: 'center', gap: 8 }}>
          <View style={{ width: 10, height: 10, borderRadius: 5, backgroundColor: C.danger }} />
          <Text style={{ color: C.text, fontVariant: ['tabular-nums'] }}>
            {t('recording')} {fmtDuration(elapsed)}
          </Text>
        </View>
        <Pressable testID="record-send" accessibilityRole="button" onPress={() => void stop(false)} style={sendBtn}>
          <Text style={{ color: C.primaryText, fontWeight: '700' }}>{t('stopAndSend')}</Text>
        </Pressable>
      </View>
    )
  }

  const showSend = text.trim() !== '' || editing || plainOnly || filesOnly
  return (
    <View>
      <View style={bar}>
        {!editing && !plainOnly ? (
          <Pressable
            testID="attach"
            accessibilityRole="button"
            accessibilityLabel={t('document')}
            disabled={busy}
            onPress={() => setAttach(true)}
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
            onPress={() => {
              input.current?.blur()
              setPicker((v) => !v)
            }}
            style={iconBtn}
          >
            <Text style={{ fontSize: 20 }}>{picker ? '⌨️' : '😊'}</Text>
          </Pressable>
        ) : null}
        <TextInput
          ref={input}
          testID="composer-input"
          value={text}
          onChangeText={setText}
          onFocus={() => setPicker(false)}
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
            textAlign: text ? undefined : rtl ? 'right' : 'left',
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
            onPress={() => void record()}
            style={[iconBtn, { width: 44, height: 40 }]}
          >
            <Text style={{ fontSize: 20, opacity: busy ? 0.5 : 1 }}>🎤</Text>
          </Pressable>
        )}
      </View>
      {picker && !editing ? (
        <StickerPicker
          recent={recent}
          onEmoji={(e) => setText(text + e)}
          {...(onSticker
            ? {
                onSticker: (ref: StickerRef) => {
                  remember(ref)
                  onSticker(ref)
                },
              }
            : {})}
        />
      ) : null}
      <Sheet
        visible={attach}
        onClose={() => setAttach(false)}
        cancelLabel={t('cancel')}
        actions={[
          ...(filesOnly ? [] : [{ id: 'attach-photo', label: `🖼  ${t('photo')}`, onPress: () => void pick('photo') }]),
          { id: 'attach-video', label: `🎬  ${t('video')}`, onPress: () => void pick('video') },
          { id: 'attach-document', label: `📄  ${t('document')}`, onPress: () => void pick('document') },
        ]}
      />
    </View>
  )
}

/** The composer; kept apart from the list so that typing re-renders only the bar. */
export const Composer = memo(ComposerImpl)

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
