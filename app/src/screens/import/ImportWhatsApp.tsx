// Bringing a chat exported from WhatsApp into one of the user's chats, on this device only: pick the
// exported file, look at the preview, say which of its senders is you and which chat it belongs to,
// and import it with its progress shown.
import { useReducer, useRef } from 'react'
import { Pressable, ScrollView, Text, View } from 'react-native'
import { useRouter } from 'expo-router'
import { useImportedHistory } from '@/features/chat/imported-lines-model'
import { chatChoices, chatForFile, initialImport, readExport, reduceImport } from '@/features/import/import-model'
import { fmtDate, fmtNumber } from '@/shared/lib/formats'
import { useChatList, useMls, usePreferences, useT } from '@/state/hooks'
import { to } from '@/shared/routing/routes'
import { useBack } from '@/shared/routing/navigation'
import { firstStrongDir, isolate, isolateLatinRuns } from '@/shared/texts'
import { Banner, Button, C, Header, IconBtn, s } from '@/platform/ui'
import { pickFile } from '@/features/chat/pickers'

export interface ImportWhatsAppProps {
  /** The chat the screen was opened from, if any. */
  chat?: string | null
}

const TYPES = 'text/plain,application/zip,application/x-zip-compressed,application/octet-stream'
const DATE: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'numeric', year: 'numeric', timeZone: 'UTC' }

function Radio({ label, on, onPress, testID }: { label: string; on: boolean; onPress(): void; testID: string }) {
  return (
    <Pressable
      role="radio"
      aria-checked={on}
      onPress={onPress}
      testID={testID}
      style={{ flexDirection: 'row', alignItems: 'center', gap: 10, paddingVertical: 8 }}
    >
      <View
        style={{
          width: 18,
          height: 18,
          borderRadius: 9,
          borderWidth: 2,
          borderColor: C.primary,
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        {on ? <View style={{ width: 8, height: 8, borderRadius: 4, backgroundColor: C.primary }} /> : null}
      </View>
      <Text style={{ color: C.text, fontSize: 15, flexShrink: 1 }}>{isolate(label)}</Text>
    </Pressable>
  )
}

export default function ImportWhatsApp({ chat: routeChat = null }: ImportWhatsAppProps) {
  const t = useT()
  const lang = usePreferences((s) => s.lang)
  const chats = useChatList((s) => s.chats)
  const mlsState = useMls((s) => s.mlsState)
  const router = useRouter()
  const history = useImportedHistory()
  const back = useBack(routeChat ? to.chat(routeChat) : '/settings')
  const [state, dispatch] = useReducer(reduceImport, routeChat, initialImport)
  const chosen = useRef(state.chat)
  chosen.current = state.chat
  const choices = chatChoices(chats)
  const busy = state.busy !== null

  const pick = async () => {
    const doc = await pickFile(TYPES)
    if (!doc) return
    dispatch({ type: 'reading' })
    const read = await readExport(doc)
    if ('problem' in read) return dispatch({ type: 'unreadable', key: read.problem })
    const fileName = doc.name ?? ''
    dispatch({ type: 'read', fileName, read: read.read, chat: routeChat !== null ? chosen.current : chatForFile(chats, fileName) })
  }

  const run = async () => {
    if (!history || !state.preview || !state.chat) return
    const { read } = state.preview
    const all = read.preview.count
    dispatch({ type: 'importing', done: 0, total: all })
    try {
      // The messages are read from the file again, off the page's thread (the preview kept none), and
      // handed over a batch at a time. The import counts only the lines it stores; the lines already
      // there count as done, so the busy line keeps the one total it started with, every message.
      const outcome = await history.import(state.chat, read.source(), state.me, (added, toStore) =>
        dispatch({ type: 'importing', done: all - toStore + added, total: all }),
      )
      dispatch({ type: 'imported', outcome })
    } catch {
      dispatch({ type: 'failed' })
    }
  }

  const header = <Header title={t('waImportTitle')} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
  if (!history) {
    return (
      <View style={s.screen}>
        {header}
        <Text style={{ color: C.text, textAlign: 'center', padding: 24, fontSize: 15, lineHeight: 22 }} testID="wa-unavailable">
          {t(mlsState === 'starting' ? 'waNotReady' : 'waAppOnly')}
        </Text>
      </View>
    )
  }

  const preview = state.preview
  const summary = preview?.read.preview
  const doneChat = state.done ? chats.find((c) => c.id === state.done) : undefined
  return (
    <View style={s.screen}>
      {header}
      <ScrollView contentContainerStyle={{ padding: 16, gap: 12 }}>
        <Text style={{ color: C.text, fontSize: 15, lineHeight: 22 }}>{t('waImportHow')}</Text>
        <Text style={{ color: C.muted, fontSize: 13, lineHeight: 20 }}>🔒 {t('waPrivacyNote')}</Text>
        <Button title={t('waPickFile')} kind={preview ? 'ghost' : 'primary'} disabled={busy} onPress={() => void pick()} testID="wa-pick" />
        {state.busy ? (
          <Text style={{ color: C.primary, textAlign: 'center' }} testID="wa-busy">
            {state.busy.key === 'waReading'
              ? t('waReading')
              : t('waImporting', { done: fmtNumber(lang, state.busy.done), total: fmtNumber(lang, state.busy.total) })}
          </Text>
        ) : null}
        <Banner
          text={state.banner ? t(state.banner.key, { count: fmtNumber(lang, state.banner.count ?? 0) }) : null}
          kind={state.banner?.kind}
          testID="wa-banner"
        />
        {doneChat ? (
          <Button title={isolate(doneChat.title)} kind="ghost" onPress={() => router.replace(to.chat(doneChat.id))} testID="wa-open-chat" />
        ) : null}
        {preview && summary ? (
          <View style={{ gap: 12 }} testID="wa-preview">
            <Text numberOfLines={1} style={{ color: C.text, fontWeight: '700', writingDirection: 'ltr' }} testID="wa-file">
              {preview.fileName}
            </Text>
            <Text style={{ color: C.text }} testID="wa-summary">
              {t('waPreview', {
                count: fmtNumber(lang, summary.count),
                from: fmtDate(lang, summary.firstMs, DATE),
                to: fmtDate(lang, summary.lastMs, DATE),
              })}
            </Text>
            {summary.shortened > 0 ? (
              <Text style={{ color: C.muted, fontSize: 13, lineHeight: 20 }} testID="wa-shortened">
                {t('waShortened')}
              </Text>
            ) : null}
            <View style={{ gap: 6, padding: 10, borderRadius: 10, backgroundColor: C.surface }}>
              {summary.samples.map((m, i) => (
                <Text
                  key={i}
                  numberOfLines={2}
                  testID="wa-sample"
                  {...({ dir: firstStrongDir(`${m.sender}: ${m.text}`) ?? 'auto' } as object)}
                  style={{ color: C.text }}
                >
                  <Text style={{ fontWeight: '700' }}>{m.sender}</Text>: {isolateLatinRuns(m.text)}
                </Text>
              ))}
            </View>
            <Text style={{ color: C.text, fontWeight: '700' }}>{t('waWhoAmI')}</Text>
            <View>
              {summary.senders.map((sender, i) => (
                <Radio
                  key={sender}
                  label={sender}
                  on={state.me === sender}
                  onPress={() => dispatch({ type: 'me', me: sender })}
                  testID={`wa-me-${i}`}
                />
              ))}
              <Radio label={t('waNotMe')} on={state.me === null} onPress={() => dispatch({ type: 'me', me: null })} testID="wa-me-none" />
            </View>
            <Text style={{ color: C.text, fontWeight: '700' }}>{t('waChooseChat')}</Text>
            <View>
              {choices.map((c) => (
                <Radio
                  key={c.id}
                  label={isolate(c.title)}
                  on={state.chat === c.id}
                  onPress={() => dispatch({ type: 'chat', chat: c.id })}
                  testID={`wa-chat-${c.id}`}
                />
              ))}
            </View>
            <Button title={t('waImport')} disabled={!state.chat || busy} onPress={() => void run()} testID="wa-import" />
          </View>
        ) : null}
      </ScrollView>
    </View>
  )
}
