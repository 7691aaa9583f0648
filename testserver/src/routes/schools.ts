// Schools: classes (each with a group of its teachers and pupils and a channel of its pupils'
// parents), homework posted into the class's group and marked done by pupils, exam modes, the
// pupils with their linked parents, attendance by day, results (a pupil reads only their own marks,
// a parent only their children's), and the set-up's counts.
import { randomUUID } from 'node:crypto'
import type {
  AttendanceSheet,
  AttendanceStatus,
  ClassResults,
  ClassStudent,
  Exam,
  Homework,
  NewClassAnswer,
  ResultsCreated,
  SchoolClass,
  SchoolSetupStatus,
} from '../../../app/src/api/contract/schools.ts'
import { auth, HttpError, jsonBody, optStr, param, str, type Ctx, type Router } from '../http.ts'
import type { Org } from '../social.ts'
import { spacesOf, type SchoolClassState, type StoredAssessment } from '../spaces-state.ts'
import type { Store, User } from '../store.ts'
import { addToChat, displayName, isManager, isStaff, memberOnly, spaceOf, type Reach } from './spaces.ts'

const STATUSES: readonly AttendanceStatus[] = ['present', 'absent', 'late', 'excused']
const DAY_RE = /^\d{4}-\d{2}-\d{2}$/
const SCORE_MAX = 9999.99
const IRAQ_OFFSET_MS = 3 * 3600 * 1000

/** The user's role in a class: the space's managers are "admin". */
export function classRole(org: Org, cls: SchoolClassState, userId: string): 'admin' | 'teacher' | 'student' | 'parent' | null {
  if (isManager(org.members.get(userId))) return 'admin'
  if (cls.teachers.has(userId)) return 'teacher'
  if (cls.students.includes(userId)) return 'student'
  if ([...cls.parents.values()].some((ps) => ps.includes(userId))) return 'parent'
  return null
}

function classAnswer(org: Org, cls: SchoolClassState, userId: string): SchoolClass {
  return {
    id: cls.id,
    name: cls.name,
    students: cls.students.length,
    chatId: cls.chatId,
    parentsChatId: cls.parentsChatId,
    myRole: classRole(org, cls, userId),
  }
}

/** The class of the route's `:id`, its space, and the user's role in it (outsiders get 404). */
function classOf(ctx: Ctx): { user: User; store: Store; cls: SchoolClassState; org: Org; role: NonNullable<ReturnType<typeof classRole>> } {
  const { user } = auth(ctx)
  const { store } = ctx.deps
  const cls = spacesOf(store).classes.get(param(ctx, 'id'))
  const org = cls && store.social.orgs.get(cls.orgId)
  const role = cls && org ? classRole(org, cls, user.id) : null
  if (!cls || !org || !role) throw new HttpError(404, 'not_found')
  return { user, store, cls, org, role }
}

function staffOfClass(role: string): void {
  if (role !== 'admin' && role !== 'teacher') throw new HttpError(403, 'staff_only')
}

/** Makes a class with its group and its parents' channel; its maker teaches it unless a manager. */
export function makeClass(ctx: Reach, org: Org, name: string, by: User): SchoolClassState {
  const { store } = ctx.deps
  const managers = [...org.members.entries()].filter(([id, r]) => isManager(r) && id !== by.id).map(([id]) => id)
  const group = store.newChat('group', name, by.id, [])
  const parents = store.newChat('channel', `${name} · 👪`, by.id, [])
  for (const chat of [group, parents]) {
    chat.orgId = org.id
    addToChat(ctx, chat, managers, 'admin')
  }
  const cls: SchoolClassState = {
    id: randomUUID(),
    orgId: org.id,
    name,
    chatId: group.id,
    parentsChatId: parents.id,
    teachers: new Set(isManager(org.members.get(by.id)) ? [] : [by.id]),
    students: [],
    parents: new Map(),
    createdAt: store.now(),
  }
  spacesOf(store).classes.set(cls.id, cls)
  return cls
}

function dayOf(ctx: Ctx, value: string | null | undefined): string {
  const day = value ?? new Date(ctx.deps.store.now() + IRAQ_OFFSET_MS).toISOString().slice(0, 10)
  if (!DAY_RE.test(day) || Number.isNaN(Date.parse(`${day}T00:00:00Z`))) throw new HttpError(400, 'bad_request', { field: 'day' })
  return day
}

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

/**
 * Refuses a pupil's message in a class group while an exam of the class (or of the whole school) runs:
 * any message in "read_only", a file in "no_files". Teachers and the school's managers still write.
 */
export function examRefuses(store: Store, chatId: string, userId: string, withFile: boolean): void {
  const state = spacesOf(store)
  const cls = [...state.classes.values()].find((c) => c.chatId === chatId)
  if (!cls || !cls.students.includes(userId) || cls.teachers.has(userId)) return
  const now = store.now()
  for (const e of state.exams) {
    if (e.orgId !== cls.orgId || (e.classId !== null && e.classId !== cls.id) || e.startsAt > now || now >= e.endsAt) continue
    if (e.mode === 'read_only') throw new HttpError(403, 'exam_read_only')
    if (withFile) throw new HttpError(403, 'exam_no_files')
  }
}

export function schoolsRoutes(r: Router): void {
  r.on('GET', '/orgs/:id/classes', (ctx): SchoolClass[] => {
    const { user, org, role, store } = spaceOf(ctx)
    const mine = memberOnly(role)
    return spacesOf(store)
      .classesOf(org.id)
      .map((c) => classAnswer(org, c, user.id))
      .filter((c) => isStaff(mine) || c.myRole !== null)
  })

  r.on('POST', '/orgs/:id/classes', (ctx): NewClassAnswer => {
    const { user, org, role } = spaceOf(ctx)
    if (!isManager(role) && role !== 'teacher') throw new HttpError(403, 'forbidden')
    const name = str(jsonBody(ctx), 'name', 80).trim()
    if (!name) throw new HttpError(400, 'bad_request', { field: 'name' })
    return { id: makeClass(ctx, org, name, user).id }
  })

  r.on('GET', '/classes/:id/homework', (ctx): Homework[] => {
    const { user, store, cls } = classOf(ctx)
    return [...spacesOf(store).homework.values()]
      .filter((h) => h.classId === cls.id)
      .map((h) => ({
        messageId: h.messageId,
        title: h.title,
        details: h.details,
        dueAt: h.dueAt,
        doneCount: h.done.size,
        students: cls.students.length,
        doneByMe: h.done.has(user.id),
      }))
  })

  /** Homework is a message of the class's group, which its card draws. */
  r.on('POST', '/classes/:id/homework', (ctx) => {
    const { user, store, cls, role } = classOf(ctx)
    staffOfClass(role)
    const body = jsonBody(ctx)
    const title = str(body, 'title', 200).trim()
    if (!title) throw new HttpError(400, 'bad_request', { field: 'title' })
    const details = (optStr(body, 'details', 2000) ?? '').trim() || null
    const dueAt = str(body, 'dueAt', 40)
    if (Number.isNaN(Date.parse(dueAt))) throw new HttpError(400, 'bad_request', { field: 'dueAt' })
    const chat = store.chats.get(cls.chatId)
    if (!chat) throw new HttpError(409, 'not_allowed')
    addToChat(ctx, chat, [user.id], 'admin')
    const { message } = store.addMessage(chat, user, {
      clientId: randomUUID(),
      kind: 'homework',
      body: title,
      meta: { title, dueAt, classId: cls.id },
    })
    for (const id of chat.members.keys()) ctx.deps.hub.toUser(id, { type: 'message', message })
    spacesOf(store).homework.set(message.id, { messageId: message.id, classId: cls.id, title, details, dueAt, done: new Set() })
    return { messageId: message.id }
  })

  for (const method of ['POST', 'DELETE'] as const) {
    r.on(method, '/classes/:id/homework/:messageId/done', (ctx) => {
      const { user, store, cls, role } = classOf(ctx)
      if (role !== 'student') throw new HttpError(403, 'forbidden')
      const hw = spacesOf(store).homework.get(param(ctx, 'messageId'))
      if (!hw || hw.classId !== cls.id) throw new HttpError(404, 'not_found')
      if (method === 'POST') hw.done.add(user.id)
      else hw.done.delete(user.id)
      return {}
    })
  }

  r.on('GET', '/orgs/:id/exams', (ctx): Exam[] => {
    const { org, role, store } = spaceOf(ctx)
    memberOnly(role)
    const now = store.now()
    return spacesOf(store)
      .exams.filter((e) => e.orgId === org.id && e.endsAt > now)
      .map((e) => ({
        id: e.id,
        active: e.startsAt <= now && now < e.endsAt,
        classId: e.classId,
        mode: e.mode,
        startsAt: new Date(e.startsAt).toISOString(),
        endsAt: new Date(e.endsAt).toISOString(),
      }))
  })

  r.on('POST', '/orgs/:id/exams', (ctx) => {
    const { user, org, role, store } = spaceOf(ctx)
    memberOnly(role)
    const body = jsonBody(ctx)
    const classId = optStr(body, 'classId', 100) ?? null
    const cls = classId ? spacesOf(store).classes.get(classId) : undefined
    if (classId && (!cls || cls.orgId !== org.id)) throw new HttpError(400, 'bad_request', { field: 'classId' })
    const allowed = cls ? ['admin', 'teacher'].includes(classRole(org, cls, user.id) ?? '') : isManager(role)
    if (!allowed) throw new HttpError(403, 'staff_only')
    if (body.mode !== 'read_only' && body.mode !== 'no_files') throw new HttpError(400, 'bad_request', { field: 'mode' })
    const startsAt = Date.parse(str(body, 'startsAt', 40))
    const endsAt = Date.parse(str(body, 'endsAt', 40))
    if (!Number.isFinite(startsAt) || !Number.isFinite(endsAt) || endsAt <= startsAt || endsAt - startsAt > 24 * 3600 * 1000) {
      throw new HttpError(400, 'bad_request', { field: 'endsAt' })
    }
    const id = randomUUID()
    spacesOf(store).exams.push({ id, orgId: org.id, classId, mode: body.mode, startsAt, endsAt })
    return { id }
  })

  r.on('GET', '/classes/:id/students', (ctx): ClassStudent[] => {
    const { store, cls, role } = classOf(ctx)
    staffOfClass(role)
    return cls.students.map((id) => {
      const parents = cls.parents.get(id) ?? []
      return {
        id,
        displayName: displayName(store.users.get(id)),
        parents: parents.length,
        parentList: parents.map((p) => ({ id: p, displayName: displayName(store.users.get(p)) })),
      }
    })
  })

  /** Unlinks a parent from a pupil; the parent leaves the parents' channel when no other child keeps them there. */
  r.on('DELETE', '/classes/:id/students/:student/parents/:parent', (ctx) => {
    const { store, cls, role } = classOf(ctx)
    staffOfClass(role)
    const student = param(ctx, 'student')
    const parent = param(ctx, 'parent')
    const parents = cls.parents.get(student) ?? []
    if (!parents.includes(parent)) throw new HttpError(404, 'not_found')
    cls.parents.set(
      student,
      parents.filter((p) => p !== parent),
    )
    if (![...cls.parents.values()].some((ps) => ps.includes(parent))) {
      const chat = store.chats.get(cls.parentsChatId)
      if (chat?.members.get(parent)?.role === 'member') {
        chat.members.delete(parent)
        ctx.deps.hub.toUser(parent, { type: 'chat', chatId: chat.id })
      }
    }
    return {}
  })

  r.on('GET', '/classes/:id/attendance', (ctx): AttendanceSheet => {
    const { store, cls, role } = classOf(ctx)
    staffOfClass(role)
    const day = dayOf(ctx, ctx.query.get('day'))
    const marks = spacesOf(store).attendance.get(cls.id)?.get(day)
    return {
      day,
      students: cls.students.map((id) => ({ id, displayName: displayName(store.users.get(id)), status: marks?.get(id) ?? null })),
    }
  })

  r.on('POST', '/classes/:id/attendance', (ctx) => {
    const { store, cls, role } = classOf(ctx)
    staffOfClass(role)
    const body = jsonBody(ctx)
    const day = dayOf(ctx, typeof body.day === 'string' ? body.day : '')
    if (!Array.isArray(body.marks)) throw new HttpError(400, 'bad_request', { field: 'marks' })
    const marks = new Map<string, AttendanceStatus>()
    for (const raw of body.marks) {
      const m = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>
      const status = STATUSES.find((s) => s === m.status)
      if (typeof m.studentId !== 'string' || !cls.students.includes(m.studentId) || !status)
        throw new HttpError(400, 'bad_request', { field: 'marks' })
      marks.set(m.studentId, status)
    }
    const state = spacesOf(store)
    let days = state.attendance.get(cls.id)
    if (!days) state.attendance.set(cls.id, (days = new Map()))
    days.set(day, marks)
    return {}
  })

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

  r.on('GET', '/orgs/:id/school-setup', (ctx): SchoolSetupStatus => {
    const { org, role, store } = spaceOf(ctx)
    if (!isManager(role)) throw new HttpError(403, 'forbidden')
    const classes = spacesOf(store).classesOf(org.id)
    const teachers = new Set([...org.members].filter(([, r]) => r === 'teacher').map(([id]) => id))
    const students = new Set<string>()
    const parents = new Set<string>()
    let withoutParent = 0
    for (const c of classes) {
      for (const t of c.teachers) teachers.add(t)
      for (const s of c.students) {
        if (students.has(s)) continue
        students.add(s)
        const ps = classes.flatMap((k) => k.parents.get(s) ?? [])
        for (const p of ps) parents.add(p)
        if (ps.length === 0) withoutParent++
      }
    }
    return {
      classes: classes.length,
      teachers: teachers.size,
      students: students.size,
      parents: parents.size,
      studentsWithoutParent: withoutParent,
    }
  })
}
