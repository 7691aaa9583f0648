// Attendance: the statuses in the order of their buttons, the day a sheet is for, and what saving
// sends.
import type { AttendanceBody, AttendanceStatus } from '@/platform/api/contract/schools'

export const ATTENDANCE_STATUSES: readonly AttendanceStatus[] = ['present', 'absent', 'late', 'excused']

/** Iraq keeps UTC+3 all year. */
const IRAQ_OFFSET_MS = 3 * 3600 * 1000

/** The school day at `now`: the calendar date in Iraq as YYYY-MM-DD (UTC's date lags 3 hours behind). */
export function attendanceDay(now: number): string {
  return new Date(now + IRAQ_OFFSET_MS).toISOString().slice(0, 10)
}

/** The sheet as saved: only the pupils that have a status, in the sheet's order. */
export function attendanceBody(
  day: string,
  students: readonly { id: string }[],
  statuses: Readonly<Record<string, AttendanceStatus | null | undefined>>,
): AttendanceBody {
  const marks = students.flatMap((s) => {
    const status = statuses[s.id]
    return status ? [{ studentId: s.id, status }] : []
  })
  return { day, marks }
}
