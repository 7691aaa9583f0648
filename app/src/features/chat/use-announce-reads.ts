// Seen counts in a space's channels: the counts of the newest posts for owners and admins (asked
// again every 30 seconds while the page is visible), and for members the notice that staff can see
// reads. A refusal for good (403, 404) ends asking for the chat for as long as the screen lives.
import { useEffect, useMemo, useRef, useState } from 'react'
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { ReadsResource, SeenCount } from '@/platform/api/resources/reads'
import { asksSeenNotice, seqsToAsk, showsSeenCounts } from '@/platform/notifications/reads'
import { isForeground } from '@/platform/notifications/visibility'
import { seenRequestFailure } from './menus'
import type { ChatItem } from './rows'

export const SEEN_REFRESH_MS = 30_000

type Chat = Pick<ChatSummary, 'id' | 'kind' | 'role' | 'orgId'>

const EMPTY: ReadonlyMap<number, SeenCount> = new Map()

/** Seen counts by sequence number, and whether to tell the reader that staff see reads. */
export function useAnnounceReads(
  reads: Pick<ReadsResource, 'seenCounts'>,
  chat: Chat,
  rows: readonly ChatItem[],
): { counts: ReadonlyMap<number, SeenCount>; notice: boolean } {
  const [counts, setCounts] = useState<ReadonlyMap<number, SeenCount>>(EMPTY)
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
    setCounts(EMPTY)
    setNotice(false)
  }, [chat.id])
  useEffect(() => {
    if (!asks || !key || stopped.current.has(chat.id)) return
    const seqs = key.split(',').map(Number)
    let live = true
    let timer: ReturnType<typeof setInterval> | null = null
    const ask = () => {
      reads.seenCounts(chat.id, seqs).then(
        (next) => {
          if (live) setCounts(next)
        },
        (err: unknown) => {
          if (!live) return
          const f = seenRequestFailure(err)
          if (f.notice) setNotice(true)
          if (f.stop) {
            stopped.current.add(chat.id)
            if (timer) clearInterval(timer)
            timer = null
            setCounts(EMPTY)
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
  }, [reads, chat.id, asks, staff, key])
  return { counts: staff ? counts : EMPTY, notice }
}
