// Deterministic chat lists for the kit page and the list benchmark.
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { Message } from '@/platform/api/contract/messages'

const FIRST = ['أحمد', 'علي', 'فاطمة', 'زينب', 'كريم', 'ڤیان', 'هەڤاڵ', 'Ali', 'Sara', 'Omar', 'نور', 'ئاراس']
const LAST = ['حسن', 'الجبوري', 'Hassan', 'کەریم', 'محمود', 'Karim', 'عبدالله', 'ڕەحیم']
const BODIES = ['مرحبا، كيف الحال؟', 'see you at 5', 'باشە، سبەینێ دەبینین', 'تمام 👍', 'the meeting moved to Sunday', 'شكرا جزيلا']

/** A small linear congruential generator: the same seed gives the same list. */
function rng(seed: number): () => number {
  let x = seed >>> 0
  return () => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0
    return x / 2 ** 32
  }
}

export function makeChats(n: number, me: string, seed = 7): ChatSummary[] {
  const r = rng(seed)
  const pick = <T>(xs: readonly T[]) => xs[Math.floor(r() * xs.length)]
  const chats: ChatSummary[] = []
  const start = Date.UTC(2026, 0, 1, 9, 5)
  for (let i = 0; i < n; i++) {
    const kind = i % 7 === 3 ? 'group' : i % 11 === 5 ? 'channel' : 'direct'
    const mine = r() < 0.3
    const seq = 1 + Math.floor(r() * 500)
    const last: Message = {
      id: `m${i}`,
      chatId: `c${i}`,
      seq,
      senderId: mine ? me : `u${i}`,
      senderName: 'x',
      clientId: `k${i}`,
      kind: 'text',
      body: pick(BODIES),
      meta: null,
      forwards: 0,
      deletedAt: null,
      editedAt: null,
      createdAt: new Date(start - i * 60_000).toISOString(),
    }
    chats.push({
      id: `c${i}`,
      kind,
      title: `${pick(FIRST)} ${pick(LAST)}`,
      mls: false,
      secret: false,
      role: 'member',
      unread: r() < 0.2 ? 1 + Math.floor(r() * 30) : 0,
      lastMessage: last,
      notifyMutedUntil: null,
      peer: kind === 'direct' ? { id: `u${i}`, verified: false, badge: null, bot: false, phone: null } : undefined,
      peerDeliveredSeq: seq,
      peerReadSeq: r() < 0.5 ? seq : seq - 1,
    })
  }
  return chats
}
