// The cards of a class's chats: homework (its title and due day) and posted results (with a way to
// the class screen, where each reader sees only the marks they may see).
import { useRouter } from 'expo-router'
import { Pressable, Text, View } from 'react-native'
import { homeworkCard, resultsCard, type CardSource } from '@/features/schools/cards-model'
import { useRtl } from '@/state/hooks'
import { to } from '@/shared/routing/routes'
import type { StringKey } from '@/shared/texts'
import type { BubbleInk } from '@/platform/ui'
import { isolate } from '@/shared/texts/bidi'

export interface SchoolCardProps {
  m: CardSource
  ink: BubbleInk
  lang: string
  t: (key: StringKey, vars?: Record<string, string | number>) => string
}

/** Nothing unless the message is homework or results with a meta that can be read. */
export function SchoolCard(props: SchoolCardProps) {
  if (props.m.kind === 'homework') return <HomeworkCard {...props} />
  if (props.m.kind === 'results') return <ResultsCard {...props} />
  return null
}

function HomeworkCard({ m, ink, lang, t }: SchoolCardProps) {
  const card = homeworkCard(m, lang)
  if (!card) return null
  return (
    <View testID="homework-card" style={{ gap: 2, paddingVertical: 2 }}>
      <Text style={{ color: ink.accent, fontSize: 12, fontWeight: '700' }}>📚 {t('hwOf')}</Text>
      <Text style={{ color: ink.text, fontSize: 15, fontWeight: '700' }}>{isolate(card.title)}</Text>
      {card.due ? <Text style={{ color: ink.muted, fontSize: 13 }}>{t('dueOn', { d: card.due })}</Text> : null}
    </View>
  )
}

function ResultsCard({ m, ink, t }: SchoolCardProps) {
  const router = useRouter()
  const rtl = useRtl()
  const card = resultsCard(m)
  if (!card) return null
  const target = card.classOf
  return (
    <View testID="results-card" style={{ gap: 4, paddingVertical: 2 }}>
      <Text style={{ color: ink.accent, fontSize: 12, fontWeight: '700' }}>📊 {t('resultsPosted')}</Text>
      <Text style={{ color: ink.text, fontSize: 15, fontWeight: '700' }}>{isolate(card.title)}</Text>
      {target ? (
        <Pressable
          role="link"
          onPress={() => router.push(to.class(target.orgId, target.classId))}
          testID="results-open"
          style={{ alignSelf: 'flex-start', paddingVertical: 4, paddingHorizontal: 10, borderRadius: 8, backgroundColor: ink.panel }}
        >
          <Text style={{ color: ink.control, fontWeight: '600' }}>
            {t('resultsOpen')} {rtl ? '←' : '→'}
          </Text>
        </Pressable>
      ) : null}
    </View>
  )
}
