// Seen counts in a space's channels: the counts of the newest posts for owners and admins, the
// notice for members that staff can see reads, the line under a post and the sheet of who has not seen it.
import { useEffect, useMemo, useRef, useState } from 'react'
import { Pressable, Text, View } from 'react-native'
import type { ChatSummary } from '../../api/contract'
import { seenRequestFailure, seenShare } from '../../chat/menus'
import type { ChatItem } from '../../chat/rows'
import { asksSeenNotice, seqsToAsk, showsSeenCounts } from '../../notifications/reads'
import { isForeground } from '../../notifications/visibility'
import { useActions, useRtl, useT } from '../../state/hooks'
import { errorKey } from '../../texts'
import { Avatar, C, Sheet } from '../../ui'

export const SEEN_REFRESH_MS = 30_000

export interface SeenCount {
  seen: number
  audience: number
}

type Chat = Pick<ChatSummary, 'id' | 'kind' | 'role' | 'orgId'>

/** Seen counts by sequence number, and whether to tell the reader that staff see reads. */
export function useAnnounceReads(chat: Chat, rows: readonly ChatItem[]): { counts: ReadonlyMap<number, SeenCount>; notice: boolean } {
  const { api } = useActions()
  const [counts, setCounts] = useState<ReadonlyMap<number, SeenCount>>(new Map())
  const [notice, setNotice] = useState(false)
  // Chats whose requests were refused for good, for as long as the screen lives.
  const stopped = useRef(new Set<string>())
  const staff = showsSeenCounts(chat)
  const asks = staff || asksSeenNotice(chat)
  const key = useMemo(
    () => (asks ? seqsToAsk(rows.map((r) => ({ seq: r.seq, deletedAt: r.deletedAt, local: Boolean(r.local) }))).join(',') : ''),
    [asks, rows],
  )
  useEffect(() => {
    setCounts(new Map())
    setNotice(false)
  }, [chat.id])
  useEffect(() => {
    if (!asks || !key || stopped.current.has(chat.id)) return
    const seqs = key.split(',').map(Number)
    let live = true
    let timer: ReturnType<typeof setInterval> | null = null
    const ask = () => {
      api.reads(chat.id, seqs).then(
        (answer) => {
          if (!live) return
          const a = answer as { seen?: Record<string, number>; audience?: number }
          const next = new Map<number, SeenCount>()
          for (const [seq, seen] of Object.entries(a.seen ?? {})) {
            next.set(Number(seq), { seen: Number(seen), audience: Number(a.audience ?? 0) })
          }
          setCounts(next)
        },
        (err: unknown) => {
          if (!live) return
          const f = seenRequestFailure(err)
          if (f.notice) setNotice(true)
          if (f.stop) {
            stopped.current.add(chat.id)
            if (timer) clearInterval(timer)
            timer = null
            setCounts(new Map())
          }
        },
      )
    }
    ask()
    if (staff) {
      timer = setInterval(() => {
        if (isForeground()) ask()
      }, SEEN_REFRESH_MS)
    }
    return () => {
      live = false
      if (timer) clearInterval(timer)
    }
  }, [api, chat.id, asks, staff, key])
  return { counts: staff ? counts : EMPTY, notice }
}

const EMPTY: ReadonlyMap<number, SeenCount> = new Map()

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

interface NotSeen {
  seen: number
  audience: number
  notSeen: { id: string; displayName?: string | null; phone?: string | null }[] | null
  more: number
}

/** Who has not seen a post yet. */
export function NotSeenSheet({ chatId, seq, onClose }: { chatId: string; seq: number; onClose: () => void }) {
  const { api } = useActions()
  const t = useT()
  const [answer, setAnswer] = useState<NotSeen | null>(null)
  const [error, setError] = useState<string | null>(null)
  useEffect(() => {
    let live = true
    api.notSeen(chatId, seq).then(
      (a) => live && setAnswer(a as NotSeen),
      (err: unknown) => live && setError(t(errorKey(err))),
    )
    return () => {
      live = false
    }
  }, [api, chatId, seq, t])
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
              <Text style={{ color: C.text }}>{p.displayName || p.phone}</Text>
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
