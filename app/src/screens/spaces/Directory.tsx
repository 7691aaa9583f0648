// The directory of professionals: the listed members of syndicates, found by name, specialty or city,
// each with a button that starts a chat.
import { useRouter } from 'expo-router'
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react'
import { FlatList, Text, View } from 'react-native'
import type { DirectoryEntry } from '@/platform/api/contract/spaces'
import { DirectorySearch, directoryLines } from '@/features/spaces/directory'
import { useActions, useRtl, useT } from '@/state/hooks'
import { useBack } from '@/shared/routing/navigation'
import { useResources } from '@/state/resources'
import { to } from '@/shared/routing/routes'
import { errorKey, type StringKey } from '@/shared/texts'
import { Avatar, Banner, Button, C, Field, Header, IconBtn, s } from '@/platform/ui'
import { isolate } from '@/shared/texts/bidi'

export default function Directory() {
  const { spaces } = useResources()
  const app = useActions()
  const router = useRouter()
  const back = useBack('/spaces')
  const t = useT()
  const rtl = useRtl()
  const search = useMemo(() => new DirectorySearch(spaces.directory), [spaces])
  const state = useSyncExternalStore(search.subscribe, search.getSnapshot)
  const [starting, setStarting] = useState<string | null>(null)
  const [failed, setFailed] = useState<StringKey | null>(null)
  const start = rtl ? 'right' : 'left'

  useEffect(() => {
    search.setText('')
    return () => search.dispose()
  }, [search])

  const startChat = async (entry: DirectoryEntry) => {
    if (starting) return
    setStarting(entry.userId)
    setFailed(null)
    try {
      const chatId = await spaces.startChat(entry.userId)
      await app.refreshChats().catch(() => {})
      router.push(to.chat(chatId))
    } catch (err) {
      setFailed(errorKey(err))
    } finally {
      setStarting(null)
    }
  }

  const error = failed ?? (state.error ? errorKey(state.error) : null)
  return (
    <View style={s.screen}>
      <Header title={t('directory')} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <View style={{ paddingHorizontal: 14, paddingTop: 12 }}>
        <Field
          accessibilityLabel={t('searchPro')}
          placeholder={t('searchPro')}
          value={state.text}
          onChangeText={(text) => search.setText(text)}
          autoCorrect={false}
        />
      </View>
      <Banner kind="error" text={error ? t(error) : null} testID="directory-error" />
      <FlatList
        data={state.entries}
        keyExtractor={(e) => e.userId}
        testID="directory-list"
        renderItem={({ item }) => {
          const lines = directoryLines(item)
          return (
            <View testID={`pro-${item.userId}`} style={[s.row, { gap: 10 }]}>
              <Avatar name={item.displayName} size={42} />
              <View style={{ flex: 1, minWidth: 0, gap: 2 }}>
                <Text numberOfLines={1} style={{ color: C.text, fontWeight: '600', textAlign: start }}>
                  {isolate(item.displayName)}
                  <Text style={{ color: C.primary }}> ✔</Text>
                </Text>
                {lines.work ? <Text style={[s.muted, { textAlign: start }]}>{lines.work}</Text> : null}
                {lines.place ? <Text style={[s.muted, { textAlign: start }]}>{lines.place}</Text> : null}
              </View>
              <Button
                kind="ghost"
                title={t('startChat')}
                disabled={starting !== null}
                onPress={() => void startChat(item)}
                testID={`start-chat-${item.userId}`}
              />
            </View>
          )
        }}
      />
    </View>
  )
}
