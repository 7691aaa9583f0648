// Benchmark: the conversation's list assembly, the part of opening a chat that runs before any
// bubble is drawn. 10,000 plain messages with 50 outbox items, and 200 MLS entries of mixed kinds,
// each assembled with day rows. Prints the median and the slowest of the runs.
// Run: node --import tsx scripts/bench-chat-rows.ts [runs]
import type { Message } from '@/platform/api/contract/messages'
import { assembleRows, messageRow, mlsRows, withDaySeparators, type ChatEntry, type EntryContext } from '@/features/chat/rows'
import type { OutboxItem } from '@/platform/outbox/items'
import { boundT } from '@/shared/texts/lookup'

const runs = Number(process.argv[2] ?? 20)
const start = Date.UTC(2030, 0, 1)
const messages: Message[] = Array.from({ length: 10_000 }, (_, i) => ({
  id: `m${i}`,
  chatId: 'c1',
  seq: i + 1,
  senderId: i % 2 ? 'me' : 'peer',
  senderName: '',
  clientId: `k${i}`,
  kind: 'text',
  body: `message ${i}`,
  meta: null,
  forwards: 0,
  deletedAt: null,
  editedAt: null,
  createdAt: new Date(start + i * 600_000).toISOString(),
}))
const outbox: OutboxItem[] = Array.from({ length: 50 }, (_, i) => ({
  clientId: i < 10 ? `k${9990 + i}` : `new${i}`,
  chatId: 'c1',
  createdAt: start,
  body: 'x',
  tries: 0,
  nextAt: 0,
}))
const kinds = ['text', 'sticker', 'members_added', 'undecryptable', 'role_changed'] as const
const entries = Array.from({ length: 200 }, (_, i): ChatEntry => {
  const base = { seq: 200 - i, sentAt: start + i * 60_000, senderId: 'peer', mine: false }
  const k = kinds[i % kinds.length]!
  if (k === 'text') return { ...base, kind: k, text: `hello ${i}`, certified: i % 3 !== 0 }
  if (k === 'sticker') return { ...base, kind: k, sticker: { pack: 'basics', sticker: 'wave' } }
  if (k === 'members_added') return { ...base, kind: k, userIds: ['me', 'u2', 'u3'] }
  if (k === 'role_changed') return { ...base, kind: k, userId: 'u2', role: 'admin' }
  return { ...base, kind: k, senderId: null }
})
const ctx: EntryContext = {
  t: boundT('ar'),
  lang: 'ar',
  userId: 'me',
  chatId: 'c1',
  chatKind: 'group',
  chatTitle: 'Family',
  memberName: (id) => (id === 'u2' ? 'Sara' : null),
}

function time(fn: () => unknown): number[] {
  const out: number[] = []
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now()
    fn()
    out.push(performance.now() - t0)
  }
  return out.sort((a, b) => a - b)
}
const report = (name: string, ms: number[]) =>
  console.log(`${name}: median ${ms[Math.floor(ms.length / 2)]!.toFixed(2)} ms, slowest ${ms.at(-1)!.toFixed(2)} ms (${runs} runs)`)

report(
  '10,000 plain messages + 50 outbox items',
  time(() => withDaySeparators(assembleRows({ chatKind: 'direct', rows: messages.map(messageRow), outbox, chatId: 'c1', userId: 'me' }))),
)
report(
  '200 MLS entries',
  time(() => withDaySeparators(mlsRows(entries, ctx).rows)),
)
