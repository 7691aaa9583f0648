// Exam modes of a class or of the whole school, and the refusal of pupils' messages while one runs.
import { randomUUID } from 'node:crypto'
import type { Exam } from '../../../../app/src/platform/api/contract/schools.ts'
import { HttpError, jsonBody, optStr, str, type Router } from '../../http.ts'
import { spacesOf } from '../../spaces-state.ts'
import type { Store } from '../../store.ts'
import { isManager, memberOnly, spaceOf } from '../spaces.ts'
import { classRole } from './class.ts'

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

export function examRoutes(r: Router): void {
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
}
