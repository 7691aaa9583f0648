// Attendance by day (Iraq's date unless one is given), kept by a class's staff.
import type { AttendanceSheet, AttendanceStatus } from '../../../../app/src/platform/api/contract/schools.ts'
import { HttpError, jsonBody, type Ctx, type Router } from '../../http.ts'
import { spacesOf } from '../../spaces-state.ts'
import { displayName } from '../spaces.ts'
import { classOf, staffOfClass } from './class.ts'

const STATUSES: readonly AttendanceStatus[] = ['present', 'absent', 'late', 'excused']
const IRAQ_OFFSET_MS = 3 * 3600 * 1000
const DAY_RE = /^\d{4}-\d{2}-\d{2}$/

function dayOf(ctx: Ctx, value: string | null | undefined): string {
  const day = value ?? new Date(ctx.deps.store.now() + IRAQ_OFFSET_MS).toISOString().slice(0, 10)
  if (!DAY_RE.test(day) || Number.isNaN(Date.parse(`${day}T00:00:00Z`))) throw new HttpError(400, 'bad_request', { field: 'day' })
  return day
}

export function attendanceRoutes(r: Router): void {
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
}
