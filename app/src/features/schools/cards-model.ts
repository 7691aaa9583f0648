// The homework and results cards of a class's chats: what a "homework" or "results" message's meta
// holds, read with care (a meta that is not what it should be draws no card).
import type { Message } from '@/platform/api/contract/messages'
import type { HomeworkMeta, ResultsMeta } from '@/platform/api/contract/schools'
import { fmtDate } from '@/shared/lib/formats'

const text = (v: unknown): v is string => typeof v === 'string' && v !== ''

/** What the cards read of a message (or of a conversation row, whose kinds go beyond a message's). */
export type CardSource = { kind: string; meta?: Message['meta'] | null; body?: string | null }

export function homeworkCard(message: CardSource, lang: string): { title: string; due: string } | null {
  if (message.kind !== 'homework') return null
  const meta = message.meta as Partial<HomeworkMeta> | null | undefined
  if (!meta || !text(meta.title)) return null
  const due = text(meta.dueAt) ? fmtDate(lang, meta.dueAt, { weekday: 'short', day: 'numeric', month: 'short' }) : ''
  return { title: meta.title, due }
}

/** The results card; `classOf` is set when the card may open the class screen. */
export function resultsCard(message: CardSource): { title: string; classOf: { orgId: string; classId: string } | null } | null {
  if (message.kind !== 'results') return null
  const meta = message.meta as Partial<ResultsMeta> | null | undefined
  if (!meta || typeof meta.title !== 'string') return null
  return { title: meta.title, classOf: text(meta.orgId) && text(meta.classId) ? { orgId: meta.orgId, classId: meta.classId } : null }
}

/** Homework's card already shows its title: a body that only repeats it is not drawn again. */
export function cardHidesBody(message: CardSource): boolean {
  if (message.kind === 'results') return true
  const meta = message.meta as Partial<HomeworkMeta> | null | undefined
  return message.kind === 'homework' && typeof meta?.title === 'string' && message.body === meta.title
}
