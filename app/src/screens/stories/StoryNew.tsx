// Composing a story: text on a coloured card or a photo with a caption; videos are made on the phone.
import { useRouter } from 'expo-router'
import { Image, Pressable, ScrollView, Text, TextInput, View } from 'react-native'
import { usePreferences, useT } from '@/state/hooks'
import { to } from '@/shared/routing/routes'
import { clampStoryText, type StoryMode } from '@/features/stories/composer'
import { STORY_BACKGROUNDS, STORY_TEXT_MAX } from '@/features/stories/story-feed'
import { useStoryNew } from '@/features/stories/use-story-new'
import { tCount, type StringKey } from '@/shared/texts'
import { AUDIENCE_LABEL, Banner, Button, C, FIXED, Field, Header, IconBtn, Segmented, s } from '@/platform/ui'

const TABS: [StoryMode, string, StringKey][] = [
  ['text', 'Aa ', 'storyText'],
  ['image', '🖼 ', 'photo'],
  ['video', '🎬 ', 'video'],
]

export default function StoryNew() {
  const t = useT()
  const lang = usePreferences((s) => s.lang)
  const router = useRouter()
  const { story, update, audience, listed, sending, error, canShare, share, pick, leave } = useStoryNew()

  return (
    <View style={s.screen}>
      <Header title={t('storyNew')} left={<IconBtn label={t('back')} testID="back" onPress={leave} />} />
      <ScrollView contentContainerStyle={{ padding: 14, gap: 12 }}>
        <Segmented
          options={TABS.map(([mode, icon, key]) => ({ key: mode, label: icon + t(key) }))}
          value={story.mode}
          onChange={(mode) => update({ mode })}
        />
        {story.mode === 'text' ? (
          <>
            <View
              style={{
                borderRadius: 18,
                minHeight: 300,
                padding: 22,
                justifyContent: 'center',
                backgroundColor: STORY_BACKGROUNDS[story.background],
              }}
            >
              <TextInput
                testID="story-text"
                aria-label={t('storyTextPlaceholder')}
                multiline
                value={story.text}
                maxLength={STORY_TEXT_MAX}
                onChangeText={(text) => update({ text: clampStoryText(text) })}
                placeholder={t('storyTextPlaceholder')}
                placeholderTextColor="rgba(255, 255, 255, 0.7)"
                style={{ color: '#FFFFFF', fontSize: 26, fontWeight: '700', textAlign: 'center', minHeight: 200 }}
              />
            </View>
            <View style={{ flexDirection: 'row', gap: 10, justifyContent: 'center' }}>
              {STORY_BACKGROUNDS.map((colour, i) => (
                <Pressable
                  key={colour}
                  role="radio"
                  aria-checked={story.background === i}
                  aria-label={t('storyBackground', { n: i + 1 })}
                  onPress={() => update({ background: i })}
                  style={{
                    width: 36,
                    height: 36,
                    borderRadius: 18,
                    backgroundColor: colour,
                    borderWidth: 3,
                    borderColor: story.background === i ? C.accent : 'transparent',
                  }}
                />
              ))}
            </View>
          </>
        ) : null}
        {story.mode === 'image' ? (
          <>
            {story.photo ? (
              <Pressable onPress={() => void pick()} aria-label={t('storyChoosePhoto')} testID="story-photo">
                <Image
                  source={{ uri: story.photo.uri }}
                  resizeMode="contain"
                  style={{ height: 320, width: '100%', backgroundColor: '#000000', borderRadius: 12 }}
                />
              </Pressable>
            ) : (
              <Button kind="ghost" title={t('storyChoosePhoto')} onPress={() => void pick()} testID="story-choose-photo" />
            )}
            <Field
              label={t('storyCaption')}
              value={story.caption}
              maxLength={STORY_TEXT_MAX}
              onChangeText={(caption) => update({ caption: clampStoryText(caption) })}
            />
          </>
        ) : null}
        {story.mode === 'video' ? (
          <Text style={{ color: C.text, textAlign: 'center', padding: 20 }}>{t('storyVideoPhoneOnly')}</Text>
        ) : null}
        <Pressable
          role="button"
          testID="story-who-sees"
          onPress={() => router.push(to.storyPrivacy('new'))}
          style={[s.row, { borderRadius: 12, justifyContent: 'space-between' }]}
        >
          <Text style={{ color: C.text, fontWeight: '600' }}>{t('storyWhoSees')}</Text>
          <Text style={{ color: C.primary }}>
            {t(AUDIENCE_LABEL[audience]) + (listed === null ? '' : ` · ${tCount(lang, 'people', listed)}`)}
          </Text>
        </Pressable>
        <View style={{ backgroundColor: FIXED.warnGround, borderRadius: 10, padding: 10 }}>
          <Text style={{ color: FIXED.warnText, fontSize: 13 }}>{`🔓 ${t('storyEnds')} ${t('storyNotE2E')}`}</Text>
        </View>
        <Banner kind="error" text={error ? t(error) : null} testID="story-error" />
        <Button title={t(sending ? 'storySharing' : 'storyShare')} disabled={!canShare} onPress={() => void share()} testID="story-share" />
      </ScrollView>
    </View>
  )
}
