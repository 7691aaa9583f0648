// The class screen's model: the reader's role, the exam box, the homework lines and forms, and the
// exam-mode request.
import type { Exam, ExamMode, Homework, NewExamBody, NewHomeworkBody, SchoolClass } from '@/platform/api/contract/schools'
import { fmtDate } from '@/shared/lib/formats'

const DAY_MS = 86_400_000
/** An exam mode set from the class screen lasts 3 hours. */
export const EXAM_MS = 3 * 3600 * 1000
/** The due choices of new homework, in days: tomorrow (the first choice), 3 days, a week. */
export const DUE_CHOICES = [
  { days: 1, key: 'dueTomorrow' },
  { days: 3, key: 'dueIn3' },
  { days: 7, key: 'dueWeek' },
] as const

export interface ClassReader {
  /** Teachers of the class and the school's managers. */
  staff: boolean
  pupil: boolean
  parent: boolean
}

export function classReader(cls: Pick<SchoolClass, 'myRole'> | undefined): ClassReader {
  const role = cls?.myRole ?? null
  return { staff: role === 'teacher' || role === 'admin', pupil: role === 'student', parent: role === 'parent' }
}

/** The first active exam of this class or of the whole school, and the text key of its box. */
export function activeExam(exams: readonly Exam[], classId: string): { exam: Exam; key: 'examActive' | 'examNoFilesActive' } | null {
  const exam = exams.find((e) => e.active && (e.classId == null || e.classId === classId))
  if (!exam) return null
  return { exam, key: exam.mode === 'read_only' ? 'examActive' : 'examNoFilesActive' }
}

function two(n: number): string {
  return String(n).padStart(2, '0')
}

/** The local time an exam ends, HH:MM. */
export function examEndTime(exam: Exam): string {
  const d = new Date(exam.endsAt)
  return Number.isNaN(d.getTime()) ? '' : `${two(d.getHours())}:${two(d.getMinutes())}`
}

export function examBody(classId: string, mode: ExamMode, now: number): NewExamBody {
  return { classId, mode, startsAt: new Date(now).toISOString(), endsAt: new Date(now + EXAM_MS).toISOString() }
}

/** The due line of homework: whether it is past (danger colour, `overdue` before it) and the date. */
export function homeworkDue(hw: Pick<Homework, 'dueAt'>, now: number, lang: string): { overdue: boolean; date: string } {
  const due = Date.parse(hw.dueAt)
  return {
    overdue: Number.isFinite(due) && due < now,
    date: fmtDate(lang, hw.dueAt, { weekday: 'short', day: 'numeric', month: 'short' }, 'homework'),
  }
}

export interface HomeworkForm {
  title: string
  details: string
  days: number
}

export const emptyHomeworkForm: HomeworkForm = { title: '', details: '', days: 1 }

export function canPostHomework(form: HomeworkForm): boolean {
  return form.title.trim() !== ''
}

/** The title as typed, the details only when there are any, due `days` days from now. */
export function homeworkBody(form: HomeworkForm, now: number): NewHomeworkBody {
  return {
    title: form.title,
    ...(form.details !== '' ? { details: form.details } : {}),
    dueAt: new Date(now + form.days * DAY_MS).toISOString(),
  }
}
