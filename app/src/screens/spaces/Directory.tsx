// The directory of professionals: the listed members of syndicates, found by name, specialty or city,
// each with a button that starts a chat.
import { FlatList, Text, View } from 'react-native'
import { directoryLines } from '@/features/spaces/directory'
import { useDirectory } from '@/features/spaces/use-directory'
import { Avatar, Banner, Button, C, Field, Header, IconBtn, s } from '@/platform/ui'
import { isolate } from '@/shared/texts/bidi'

export default function Directory() {
  const { t, rtl, back, state, setText, starting, startChat, error } = useDirectory()
  const start = rtl ? 'right' : 'left'

  return (
    <View style={s.screen}>
      <Header title={t('directory')} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <View style={{ paddingHorizontal: 14, paddingTop: 12 }}>
        <Field
          accessibilityLabel={t('searchPro')}
          placeholder={t('searchPro')}
          value={state.text}
          onChangeText={setText}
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
