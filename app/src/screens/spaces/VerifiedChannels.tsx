// Verified channels of official bodies: chips by category with their counts, a search by name or
// handle, the list a page at a time, and subscribing or opening.
import { FlatList, Text, View } from 'react-native'
import type { ChannelCategory } from '@/platform/api/contract/channels'
import { categoryChips } from '@/features/spaces/channels'
import { useVerifiedChannels } from '@/features/spaces/use-verified-channels'
import { LRI, PDI, tCount } from '@/shared/texts'
import { Avatar, Banner, Button, C, Chip, CATEGORY_ICON, CATEGORY_KEY, Field, Header, IconBtn, VerifiedMark, s } from '@/platform/ui'
import { isolate } from '@/shared/texts/bidi'

export default function VerifiedChannels() {
  const { t, rtl, lang, back, state, setCategory, setText, canShowMore, showMore, opening, open, error } = useVerifiedChannels()
  const start = rtl ? 'right' : 'left'

  const catLabel = (c: ChannelCategory | string) => {
    const key = CATEGORY_KEY[c as ChannelCategory]
    return key ? `${CATEGORY_ICON[c as ChannelCategory]} ${t(key)}` : ''
  }
  const header = (
    <View style={{ padding: 14, gap: 10, borderBottomWidth: 1, borderBottomColor: C.line }}>
      <Text style={[s.muted, { textAlign: start }]}>{t('verifiedChannelsHint')}</Text>
      <Field
        accessibilityLabel={t('searchChannels')}
        placeholder={t('searchChannels')}
        value={state.filter.q}
        onChangeText={setText}
        autoCorrect={false}
        autoCapitalize="none"
      />
      <View role="tablist" style={{ flexDirection: 'row', flexWrap: 'wrap', gap: 8 }}>
        {categoryChips(state.counts).map((chip) => {
          const label = chip.category === null ? t('allCategories') : catLabel(chip.category)
          return (
            <Chip
              key={chip.category ?? 'all'}
              role="tab"
              testID={`category-${chip.category ?? 'all'}`}
              label={label + (chip.showCount ? ` · ${chip.count}` : '')}
              on={state.filter.category === chip.category}
              onPress={() => setCategory(chip.category)}
            />
          )
        })}
      </View>
    </View>
  )
  return (
    <View style={s.screen}>
      <Header title={t('verifiedChannels')} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      {header}
      <Banner kind="error" text={error ? t(error) : null} testID="channels-error" />
      <FlatList
        data={state.channels}
        keyExtractor={(c) => c.id}
        testID="channel-list"
        ListEmptyComponent={
          state.loaded && !state.error ? (
            <Text testID="no-channels" style={[s.muted, { paddingHorizontal: 14, textAlign: start }]}>
              {t('noVerifiedChannels')}
            </Text>
          ) : null
        }
        ListFooterComponent={
          state.next !== null && state.loaded ? (
            <View style={{ padding: 14 }}>
              <Button kind="ghost" title={t('showMore')} disabled={!canShowMore()} onPress={showMore} testID="show-more" />
            </View>
          ) : null
        }
        renderItem={({ item }) => (
          <View testID={`channel-${item.id}`} style={[s.row, { gap: 10 }]}>
            <Avatar name={item.title} size={42} />
            <View style={{ flex: 1, minWidth: 0, gap: 2 }}>
              <View style={{ flexDirection: 'row', alignItems: 'center', gap: 4 }}>
                <Text numberOfLines={1} style={{ color: C.text, fontWeight: '600', textAlign: start, flexShrink: 1 }}>
                  {isolate(item.title)}
                </Text>
                <VerifiedMark t={t} size={14} />
              </View>
              <Text style={[s.muted, { textAlign: start }]}>{`${LRI}@${item.handle}${PDI}`}</Text>
              <Text
                style={[s.muted, { textAlign: start }]}
              >{`${catLabel(item.category)} · ${tCount(lang, 'subscribers', item.memberCount)}`}</Text>
            </View>
            <Button
              kind={item.joined ? 'ghost' : 'primary'}
              title={t(item.joined ? 'openChannel' : 'subscribe')}
              disabled={opening !== null}
              onPress={() => void open(item)}
              testID={`open-channel-${item.id}`}
            />
          </View>
        )}
      />
    </View>
  )
}
