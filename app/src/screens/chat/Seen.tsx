// Seen counts in a space's channels: the line under a post and the sheet of who has not seen it.
// (The counts themselves are asked by the chat provider, `useAnnounceReads`.)
import { useEffect, useState } from 'react'
import { Pressable, Text, View } from 'react-native'
import type { NotSeenAnswer } from '@/platform/api/contract/reads'
import type { SeenCount } from '@/platform/api/resources'
import { useChat } from '@/features/chat/ChatProvider'
import { seenShare } from '@/features/chat/menus'
import { useRtl, useT } from '@/state/hooks'
import { errorKey } from '@/shared/texts'
import { Avatar, C, Sheet } from '@/platform/ui'
import { isolate } from '@/shared/texts/bidi'

export type { SeenCount }

/** "Seen by n of m" with a bar; nothing without an audience. */
export function SeenLine({ seen, audience, mine, onPress }: SeenCount & { mine: boolean; onPress: () => void }) {
  const t = useT()
  const rtl = useRtl()
  const share = seenShare(seen, audience)
  if (share === null) return null
  const color = mine ? C.bubbleOwnMuted : C.muted
  return (
    <Pressable testID="seen-line" accessibilityRole="button" onPress={onPress} style={{ gap: 3, minWidth: 140 }}>
      <Text style={{ color, fontSize: 11 }}>
        {t('seenCount', { n: seen, m: audience })} {rtl ? '←' : '→'}
      </Text>
      <View style={{ height: 3, borderRadius: 2, backgroundColor: mine ? 'rgba(255,255,255,0.28)' : C.line, overflow: 'hidden' }}>
        <View style={{ width: `${share * 100}%`, height: 3, backgroundColor: mine ? C.bubbleOwnAccent : C.primary }} />
      </View>
    </Pressable>
  )
}

/** Who has not seen a post yet. */
export function NotSeenSheet({ chatId, seq, onClose }: { chatId: string; seq: number; onClose: () => void }) {
  const t = useT()
  const { reads } = useChat().resources
  const [answer, setAnswer] = useState<NotSeenAnswer | null>(null)
  const [error, setError] = useState<string | null>(null)
  useEffect(() => {
    let live = true
    reads.notSeen(chatId, seq).then(
      (a) => live && setAnswer(a),
      (err: unknown) => live && setError(t(errorKey(err))),
    )
    return () => {
      live = false
    }
  }, [reads, chatId, seq, t])
  const missing = answer ? Math.max(0, answer.audience - answer.seen) : 0
  const title = error ?? (answer ? (missing === 0 ? t('seenByAll') : t('seenNotYetTitle', { n: missing })) : '…')
  return (
    <Sheet visible onClose={onClose} title={title} cancelLabel={t('ok')}>
      <View style={{ gap: 8, paddingVertical: 6 }}>
        {answer ? <Text style={{ color: C.muted }}>{t('seenCount', { n: answer.seen, m: answer.audience })}</Text> : null}
        {answer && answer.notSeen === null && missing > 0 ? <Text style={{ color: C.muted }}>{t('seenCountOnly')}</Text> : null}
        {answer?.notSeen?.map((p) => (
          <View key={p.id} style={{ flexDirection: 'row', alignItems: 'center', gap: 10 }}>
            <Avatar name={p.displayName || p.phone || ''} size={32} />
            <View>
              <Text style={{ color: C.text }}>{isolate(p.displayName) || p.phone}</Text>
              {p.displayName && p.phone ? <Text style={{ color: C.muted, fontSize: 12 }}>{p.phone}</Text> : null}
            </View>
          </View>
        ))}
        {answer && answer.more > 0 ? <Text style={{ color: C.muted }}>{t('seenMore', { n: answer.more })}</Text> : null}
        <Text style={{ color: C.muted, fontSize: 12 }}>{t('seenStaffNote')}</Text>
      </View>
    </Sheet>
  )
}
