// Who sees the user's stories, and the people whose stories the user muted.
import { Pressable, ScrollView, Text, View } from 'react-native'
import { usePreferences, useRtl, useT } from '@/state/hooks'
import { useStoryPrivacy } from '@/features/stories/use-story-privacy'
import { STORY_AUDIENCES } from '@/platform/api/contract/stories'
import { tCount } from '@/shared/texts'
import { AUDIENCE_LABEL, Avatar, Banner, Button, C, Header, IconBtn, s } from '@/platform/ui'
import { isolate } from '@/shared/texts/bidi'

export default function StoryPrivacy({ back }: { back(): void }) {
  const t = useT()
  const rtl = useRtl()
  const lang = usePreferences((s) => s.lang)
  const { edited, editable, savable, contacts, muted, banner, choose, togglePerson, save, unmute } = useStoryPrivacy()

  return (
    <View style={s.screen}>
      <Header title={t('privacy')} sub={t('stories')} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <Banner kind={banner?.kind} text={banner ? t(banner.key) : null} testID="privacy-banner" />
      <ScrollView contentContainerStyle={{ paddingBottom: 24 }}>
        <View role="radiogroup">
          {STORY_AUDIENCES.map((audience) => {
            const on = edited?.audience === audience
            const count = edited && audience !== 'contacts' ? ` · ${tCount(lang, 'people', edited[audience].length)}` : ''
            return (
              <Pressable
                key={audience}
                role="radio"
                aria-checked={on}
                aria-disabled={!editable}
                disabled={!editable}
                testID={`audience-${audience}`}
                onPress={() => choose(audience)}
                style={[s.row, { gap: 10, opacity: editable ? 1 : 0.6 }]}
              >
                <Text style={{ fontSize: 18, color: on ? C.primary : C.muted }}>{on ? '◉' : '○'}</Text>
                <Text style={{ color: C.text }}>{t(AUDIENCE_LABEL[audience]) + count}</Text>
              </Pressable>
            )
          })}
        </View>
        <Text style={[s.muted, { padding: 14 }]}>{t('storyAudienceHint')}</Text>
        {edited && edited.audience !== 'contacts' ? (
          <View>
            <Text style={[s.label, { paddingHorizontal: 14 }]}>{t('storyChoosePeople')}</Text>
            {contacts.length === 0 ? <Text style={[s.muted, { paddingHorizontal: 14 }]}>{t('storyNoContacts')}</Text> : null}
            {contacts.map((c) => {
              const on = edited[edited.audience as 'except' | 'only'].includes(c.id)
              return (
                <Pressable
                  key={c.id}
                  role="checkbox"
                  aria-checked={on}
                  disabled={!editable}
                  onPress={() => togglePerson(c.id)}
                  style={[s.row, { gap: 10 }]}
                >
                  <Avatar name={c.displayName || '?'} size={36} />
                  <Text style={{ flex: 1, color: C.text, textAlign: rtl ? 'right' : 'left' }}>{isolate(c.displayName) || c.phone}</Text>
                  <Text style={{ fontSize: 20, color: on ? C.primary : C.muted }}>{on ? '☑' : '☐'}</Text>
                </Pressable>
              )
            })}
          </View>
        ) : null}
        <View style={{ padding: 14 }}>
          <Button title={t('save')} disabled={!savable} onPress={() => void save()} testID="privacy-save" />
        </View>
        <Text style={[s.muted, { paddingHorizontal: 14 }]}>{t('storyNotE2E')}</Text>
        <Text style={[s.label, { padding: 14, paddingBottom: 6 }]}>{t('storyMutedPeople')}</Text>
        {muted.length === 0 ? <Text style={[s.muted, { paddingHorizontal: 14 }]}>{t('storyMutedNone')}</Text> : null}
        {muted.map((u) => (
          <View key={u.id} style={[s.row, { gap: 10 }]}>
            <Avatar name={u.displayName || '?'} size={36} />
            <Text style={{ flex: 1, color: C.text, textAlign: rtl ? 'right' : 'left' }}>{isolate(u.displayName) || u.phone}</Text>
            <Button kind="ghost" title={t('unmute')} onPress={() => void unmute(u.id)} testID={`unmute-${u.id}`} />
          </View>
        ))}
      </ScrollView>
    </View>
  )
}
