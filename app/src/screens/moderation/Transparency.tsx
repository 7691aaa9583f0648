// The public figures: what moderation did over the last days, counts only.
import { ScrollView, Text, View } from 'react-native'
import { fmtNumber } from '@/shared/lib/formats'
import { FIGURE_ROWS, figuresDays } from '@/features/moderation/console-model'
import { useTransparency } from '@/features/moderation/use-transparency'
import { useBack } from '@/shared/routing/navigation'
import { usePreferences, useT } from '@/state'
import { Banner, C, Header, IconBtn, s } from '@/platform/ui'

export default function Transparency() {
  const t = useT()
  const lang = usePreferences((p) => p.lang)
  const back = useBack('/settings')
  const { figures: shown, failed } = useTransparency()
  return (
    <View style={s.screen} testID="screen-transparency">
      <Header title={t('transparency')} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <ScrollView contentContainerStyle={{ padding: 14, gap: 10, maxWidth: 720, width: '100%', alignSelf: 'center' }}>
        <Text style={{ color: C.muted }} testID="transparency-hint">
          {t('transparencyHint', { days: fmtNumber(lang, figuresDays(shown)) })}
        </Text>
        <Banner text={failed ? t('somethingWrong') : null} kind="error" testID="transparency-error" />
        {shown && !failed
          ? FIGURE_ROWS.map((row) => (
              <View
                key={row.member}
                testID={`figure-${row.member}`}
                style={{
                  flexDirection: 'row',
                  alignItems: 'center',
                  justifyContent: 'space-between',
                  gap: 12,
                  backgroundColor: C.surface,
                  borderRadius: 12,
                  borderWidth: 1,
                  borderColor: C.line,
                  padding: 12,
                }}
              >
                <Text style={{ color: C.text, flexShrink: 1 }}>{t(row.label)}</Text>
                <Text style={{ color: C.primary, fontSize: 24, fontWeight: '700' }}>{fmtNumber(lang, shown[row.member])}</Text>
              </View>
            ))
          : null}
        <Text style={{ color: C.muted, textAlign: 'center', marginTop: 8 }}>{`🔒 ${t('transparencyE2E')}`}</Text>
      </ScrollView>
    </View>
  )
}
