// The console's queue: the keyboard legend, then one card per open appeal and report, the selected
// card outlined in the accent colour. Pressing a card selects it; its buttons run on it.
import { Text, View } from 'react-native'
import { limitKindKey, limitReasonKey, shortDateTime } from '@/features/moderation/limits'
import { QUEUE_KEYS, needsTwoReporters, reportButtons, reportReasonKey, type QueueItem } from '@/features/moderation/queue'
import { selectedItem } from '@/features/moderation/queue-model'
import type { ConsoleState } from '@/features/moderation/use-console'
import { C, MONO_DATASET, type Translate } from '@/platform/ui'
import { Actions, Card, CardAction } from './ModerationParts'
import { isolate } from '@/shared/texts/bidi'

const DANGER_COMMANDS = new Set(['ban', 'delete', 'close'])

function Legend({ t }: { t: Translate }) {
  return (
    <View style={{ flexDirection: 'row', flexWrap: 'wrap', alignItems: 'center', gap: 8 }} testID="queue-keys">
      <Text style={{ color: C.muted, fontWeight: '600' }}>{`${t('queueKeys')}:`}</Text>
      {QUEUE_KEYS.map((k) => (
        <View key={k.keys} style={{ flexDirection: 'row', alignItems: 'center', gap: 4 }}>
          <Text
            {...({ dataSet: MONO_DATASET } as object)}
            style={{
              writingDirection: 'ltr',
              fontSize: 12,
              color: C.text,
              borderWidth: 1,
              borderColor: C.line,
              borderRadius: 4,
              paddingHorizontal: 5,
              paddingVertical: 1,
              backgroundColor: C.surface,
            }}
          >
            {k.keys}
          </Text>
          <Text style={{ color: C.muted, fontSize: 12 }}>{t(k.label)}</Text>
        </View>
      ))}
    </View>
  )
}

function ReportCard({
  item,
  selected,
  t,
  c,
}: {
  item: Extract<QueueItem, { type: 'report' }>
  selected: boolean
  t: Translate
  c: ConsoleState
}) {
  const r = item.report
  const snap = r.snapshot ?? {}
  // The note that one reporter cannot get anyone limited stands after the ban's place and before the
  // button that closes the chat, so it reads as the reason the limit and ban buttons are missing.
  const needsTwo = needsTwoReporters(item)
  const buttons = reportButtons(item, selected)
  const first = needsTwo ? buttons.filter((b) => b.command !== 'close') : buttons
  const last = needsTwo ? buttons.filter((b) => b.command === 'close') : []
  const button = (b: (typeof buttons)[number]) => (
    <CardAction
      key={b.command}
      label={t(b.label)}
      danger={DANGER_COMMANDS.has(b.command)}
      onPress={() => c.press(item.key, b.command)}
      testID={`${item.key}-${b.command}`}
    />
  )
  return (
    <>
      <View style={{ flexDirection: 'row', justifyContent: 'space-between', gap: 8 }}>
        <Text style={{ color: C.danger, fontWeight: '700', flexShrink: 1 }}>{t(reportReasonKey(r.reason))}</Text>
        <Text style={{ color: C.muted, fontSize: 12 }}>{`${r.kind} · ${t('reportedTimes', { n: r.sameTarget })}`}</Text>
      </View>
      {snap.body ? <Text style={{ color: C.text }}>{snap.body}</Text> : null}
      {snap.title ? (
        <Text style={{ color: C.text, fontWeight: '600' }}>
          {snap.handle ? `${isolate(snap.title)} @${snap.handle}` : isolate(snap.title)}
        </Text>
      ) : null}
      {snap.displayName ? <Text style={{ color: C.muted }}>{isolate(snap.displayName)}</Text> : null}
      {r.note ? <Text style={{ color: C.muted, fontStyle: 'italic' }}>{`“${r.note}” — ${r.reporterName}`}</Text> : null}
      <Actions>{first.map(button)}</Actions>
      {needsTwo ? (
        <Text style={{ color: C.muted, fontSize: 12 }} testID={`${item.key}-needs-two`}>
          {t('unverifiedNeedsTwo')}
        </Text>
      ) : null}
      {last.length > 0 ? <Actions>{last.map(button)}</Actions> : null}
    </>
  )
}

function AppealCard({ item, t, lang, c }: { item: Extract<QueueItem, { type: 'appeal' }>; t: Translate; lang: string; c: ConsoleState }) {
  const a = item.appeal
  const kind = limitKindKey(a.limit.kind)
  const reason = limitReasonKey(a.limit.reason)
  return (
    <>
      <View style={{ flexDirection: 'row', justifyContent: 'space-between', gap: 8 }}>
        <Text style={{ color: C.text, fontWeight: '700', flexShrink: 1 }}>{`⚖ ${t('appeal')} · ${isolate(a.displayName) || '—'}`}</Text>
        {a.reports > 0 ? <Text style={{ color: C.muted, fontSize: 12 }}>{t('reportedTimes', { n: a.reports })}</Text> : null}
      </View>
      <Text style={{ color: C.text }}>
        {`${kind ? t(kind) : a.limit.kind} · ${t('limitEnds', { date: shortDateTime(a.limit.endsAt, lang) || '—' })}`}
      </Text>
      {reason ? <Text style={{ color: C.muted }}>{t(reason)}</Text> : null}
      {a.note ? <Text style={{ color: C.text, fontStyle: 'italic' }}>{`“${a.note}”`}</Text> : null}
      <Actions>
        <CardAction label={t('liftLimit')} onPress={() => c.press(item.key, 'lift')} testID={`${item.key}-lift`} />
        <CardAction label={t('keepLimit')} danger onPress={() => c.press(item.key, 'keep')} testID={`${item.key}-keep`} />
      </Actions>
    </>
  )
}

export function QueueTab({ c, t, lang }: { c: ConsoleState; t: Translate; lang: string }) {
  const items = c.queue.items
  const selectedKey = selectedItem(c.queue)?.key ?? null
  return (
    <View style={{ gap: 10 }} testID="queue" aria-busy={c.queue.running !== null}>
      <Legend t={t} />
      {items.length === 0 ? (
        <Text style={{ color: C.muted, textAlign: 'center', padding: 20 }} testID="queue-empty">
          {t('queueEmpty')}
        </Text>
      ) : (
        items.map((item) => {
          const selected = item.key === selectedKey
          return (
            <Card
              key={item.key}
              selected={selected}
              current={selected}
              onPress={() => c.select(item.key)}
              testID={`queue-item-${item.key}`}
            >
              {item.type === 'report' ? (
                <ReportCard item={item} selected={selected} t={t} c={c} />
              ) : (
                <AppealCard item={item} t={t} lang={lang} c={c} />
              )}
            </Card>
          )
        })
      )}
    </View>
  )
}
