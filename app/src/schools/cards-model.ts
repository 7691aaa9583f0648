// The homework and results cards of a class's chats: what a "homework" or "results" message's meta
// holds, read with care (a meta that is not what it should be draws no card).
import type { HomeworkMeta, Message, ResultsMeta } from '@/api/contract'
import { fmtDate } from '@/lib/formats'

const text = (v: unknown): v is string => typeof v === 'string' && v !== ''

export function homeworkCard(message: Pick<Message, 'kind' | 'meta'>, lang: string): { title: string; due: string } | null {
  if (message.kind !== 'homework') return null
  const meta = message.meta as Partial<HomeworkMeta> | null | undefined
  if (!meta || !text(meta.title)) return null
  const due = text(meta.dueAt) ? fmtDate(lang, meta.dueAt, { weekday: 'short', day: 'numeric', month: 'short' }) : ''
  return { title: meta.title, due }
}

/** The results card; `classOf` is set when the card may open the class screen. */
export function resultsCard(
  message: Pick<Message, 'kind' | 'meta'>,
): { title: string; classOf: { orgId: string; classId: string } | null } | null {
  if (message.kind !== 'results') return null
  const meta = message.meta as Partial<ResultsMeta> | null | undefined
  if (!meta || typeof meta.title !== 'string') return null
  return { title: meta.title, classOf: text(meta.orgId) && text(meta.classId) ? { orgId: meta.orgId, classId: meta.classId } : null }
}
