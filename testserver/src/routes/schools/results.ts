// Results: a pupil reads only their own marks, a parent only their children's; staff post, change and
// remove them, and a new one is announced by a card in the class's group and parents' channel.
import { randomUUID } from 'node:crypto'
import type { ClassResults, ResultsCreated } from '../../../../app/src/platform/api/contract/schools.ts'
import { HttpError, jsonBody, param, str, type Ctx, type Router } from '../../http.ts'
import { spacesOf, type SchoolClassState, type StoredAssessment } from '../../spaces-state.ts'
import type { User } from '../../store.ts'
import { displayName } from '../spaces.ts'
import { classOf, staffOfClass } from './class.ts'

const SCORE_MAX = 9999.99

function readMarks(value: unknown, cls: SchoolClassState, maxScore: number): StoredAssessment['marks'] {
  if (!Array.isArray(value) || value.length > 500) throw new HttpError(400, 'bad_request', { field: 'marks' })
  const marks: StoredAssessment['marks'] = new Map()
  for (const raw of value) {
    const m = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>
    if (typeof m.studentId !== 'string' || !cls.students.includes(m.studentId)) throw new HttpError(400, 'bad_request', { field: 'marks' })
    const score = m.score
    if (score !== null && (typeof score !== 'number' || !Number.isFinite(score) || score < 0 || Math.round(score * 100) !== score * 100)) {
      throw new HttpError(400, 'bad_request', { field: 'marks' })
    }
    if (typeof score === 'number' && score > maxScore) throw new HttpError(400, 'score_too_high')
    if (m.note !== undefined && m.note !== null && (typeof m.note !== 'string' || [...m.note].length > 60))
      throw new HttpError(400, 'bad_request', { field: 'marks' })
    const note = typeof m.note === 'string' && m.note.trim() ? m.note.trim() : null
    marks.set(m.studentId, { score: score as number | null, note })
  }
  return marks
}

function readAssessment(ctx: Ctx, cls: SchoolClassState): Pick<StoredAssessment, 'title' | 'maxScore' | 'marks'> {
  const body = jsonBody(ctx)
  const title = str(body, 'title', 200).trim()
  if (!title || [...title].length > 80) throw new HttpError(400, 'bad_request', { field: 'title' })
  const maxScore = body.maxScore
  if (typeof maxScore !== 'number' || !(maxScore > 0) || maxScore > SCORE_MAX)
    throw new HttpError(400, 'bad_request', { field: 'maxScore' })
  return { title, maxScore, marks: readMarks(body.marks, cls, maxScore) }
}

/** The results card in the class's group and its parents' channel. */
function postResultsCard(ctx: Ctx, cls: SchoolClassState, by: User, title: string): void {
  const { store, hub } = ctx.deps
  for (const chatId of [cls.chatId, cls.parentsChatId]) {
    const chat = store.chats.get(chatId)
    if (!chat || !chat.members.has(by.id)) continue
    const { message } = store.addMessage(chat, by, {
      clientId: randomUUID(),
      kind: 'results',
      body: title,
      meta: { title, orgId: cls.orgId, classId: cls.id },
    })
    for (const id of chat.members.keys()) hub.toUser(id, { type: 'message', message })
  }
}

export function resultRoutes(r: Router): void {
  r.on('GET', '/classes/:id/results', (ctx): ClassResults => {
    const { user, store, cls, role } = classOf(ctx)
    const staff = role === 'admin' || role === 'teacher'
    const visible = staff
      ? cls.students
      : role === 'student'
        ? [user.id]
        : cls.students.filter((s) => (cls.parents.get(s) ?? []).includes(user.id))
    const assessments = [...spacesOf(store).results.values()]
      .filter((a) => a.classId === cls.id)
      .sort((a, b) => b.createdAt - a.createdAt)
      .map((a) => ({
        id: a.id,
        title: a.title,
        maxScore: a.maxScore,
        marks: Object.fromEntries([...a.marks].filter(([id]) => visible.includes(id))),
        heldOn: a.heldOn,
        createdAt: new Date(a.createdAt).toISOString(),
      }))
    // A pupil's own view carries no names at all.
    const students = visible.map((id) => ({ id, displayName: role === 'student' ? '' : displayName(store.users.get(id)) }))
    return { view: staff ? 'staff' : role, students, assessments }
  })

  r.on('POST', '/classes/:id/results', (ctx): ResultsCreated => {
    const { user, store, cls, role } = classOf(ctx)
    staffOfClass(role)
    const read = readAssessment(ctx, cls)
    const a: StoredAssessment = { id: randomUUID(), classId: cls.id, ...read, heldOn: null, createdAt: store.now() }
    spacesOf(store).results.set(a.id, a)
    postResultsCard(ctx, cls, user, a.title)
    return { id: a.id }
  })

  r.on('PUT', '/classes/:id/results/:result', (ctx) => {
    const { store, cls, role } = classOf(ctx)
    staffOfClass(role)
    const a = spacesOf(store).results.get(param(ctx, 'result'))
    if (!a || a.classId !== cls.id) throw new HttpError(404, 'not_found')
    Object.assign(a, readAssessment(ctx, cls))
    return {}
  })

  r.on('DELETE', '/classes/:id/results/:result', (ctx) => {
    const { store, cls, role } = classOf(ctx)
    staffOfClass(role)
    const results = spacesOf(store).results
    const a = results.get(param(ctx, 'result'))
    if (!a || a.classId !== cls.id) throw new HttpError(404, 'not_found')
    results.delete(a.id)
    return {}
  })
}
