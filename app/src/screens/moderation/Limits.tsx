// The user's own limits: what each pauses, until when and why, and an appeal for each.
import { ScrollView, Text, TextInput, View } from 'react-native'
import type { AccountLimit } from '@/platform/api/contract/me'
import { APPEAL_NOTE_MAX, appealState, limitKindKey, limitReasonKey, shortDateTime } from '@/features/moderation/limits'
import { useAppealForm, useLimits } from '@/features/moderation/use-limits'
import { useBack } from '@/shared/routing/navigation'
import { usePreferences, useT } from '@/state'
import { Banner, Button, C, Header, IconBtn, s, type Translate } from '@/platform/ui'
import { Card } from './ModerationParts'

function AppealForm({ limit, t, onSent }: { limit: AccountLimit; t: Translate; onSent(): void }) {
  const { note, setNote, error, sending, ready, send } = useAppealForm(limit.id, onSent)
  return (
    <View style={{ gap: 8 }} testID={`appeal-form-${limit.id}`}>
      <TextInput
        value={note}
        onChangeText={setNote}
        multiline
        maxLength={APPEAL_NOTE_MAX}
        placeholder={t('appealPlaceholder')}
        placeholderTextColor={C.muted}
        aria-label={t('appealPlaceholder')}
        style={[s.input, { minHeight: 90, textAlignVertical: 'top' }]}
      />
      <Banner text={error ? t(error) : null} kind="error" testID="appeal-error" />
      <Button title={t('appealSend')} disabled={ready === null || sending} onPress={() => void send()} testID={`appeal-send-${limit.id}`} />
    </View>
  )
}

function LimitCard({
  limit,
  t,
  lang,
  open,
  onOpen,
  onSent,
}: {
  limit: AccountLimit
  t: Translate
  lang: string
  open: boolean
  onOpen(): void
  onSent(): void
}) {
  const kind = limitKindKey(limit.kind)
  const reason = limitReasonKey(limit.reason)
  const appeal = appealState(limit)
  return (
    <Card testID={`limit-${limit.id}`}>
      <Text style={{ color: C.text, fontWeight: '700' }}>{kind ? t(kind) : limit.kind}</Text>
      <Text style={{ color: C.muted }}>{t('limitEnds', { date: shortDateTime(limit.endsAt, lang) || '—' })}</Text>
      {reason ? <Text style={{ color: C.text }}>{t(reason)}</Text> : null}
      {appeal === 'kept' ? <Text style={{ color: C.danger }}>{t('appealKept')}</Text> : null}
      {appeal === 'open' ? <Text style={{ color: C.success }}>{t('appealOpen')}</Text> : null}
      {appeal === 'none' && !open ? <Button kind="ghost" title={t('appeal')} onPress={onOpen} testID={`appeal-${limit.id}`} /> : null}
      {appeal === 'none' && open ? <AppealForm limit={limit} t={t} onSent={onSent} /> : null}
    </Card>
  )
}

export default function Limits() {
  const t = useT()
  const lang = usePreferences((p) => p.lang)
  const back = useBack('/settings')
  const { limits, failed, sent, opened, openAppeal, appealSent } = useLimits()
  return (
    <View style={s.screen} testID="screen-limits">
      <Header title={t('accountLimits')} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <ScrollView contentContainerStyle={{ padding: 14, gap: 12, maxWidth: 720, width: '100%', alignSelf: 'center' }}>
        <Text style={{ color: C.muted }}>{t('limitsHint')}</Text>
        <Banner
          text={failed ? t('somethingWrong') : sent ? t('appealSent') : null}
          kind={failed ? 'error' : 'info'}
          testID="limits-banner"
        />
        {limits !== null && limits.length === 0 ? (
          <Text style={{ color: C.text, textAlign: 'center', padding: 16 }} testID="no-limits">
            {t('noLimits')}
          </Text>
        ) : null}
        {(limits ?? []).map((limit) => (
          <LimitCard
            key={limit.id}
            limit={limit}
            t={t}
            lang={lang}
            open={opened.has(limit.id)}
            onOpen={() => openAppeal(limit.id)}
            onSent={() => appealSent(limit.id)}
          />
        ))}
      </ScrollView>
    </View>
  )
}
