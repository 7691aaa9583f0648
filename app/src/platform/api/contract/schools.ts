// Schools: classes, homework, exams, attendance, results and the set-up.
import type { OrgRole } from './spaces'

/** An element of "GET /orgs/{id}/classes". */
export interface SchoolClass {
  id: string
  name: string
  /** The number of pupils. */
  students: number
  /** The class's group of teachers and pupils. */
  chatId: string | null
  /** The class's channel for parents. */
  parentsChatId: string | null
  /** "teacher", "admin", "student", "parent", or null for a user outside the class. */
  myRole: OrgRole | null
}

export interface NewClassAnswer {
  id: string
}

/** An element of "GET /classes/{id}/homework"; `messageId` is its message in the class's chat. */
export interface Homework {
  messageId: string
  title: string
  details: string | null
  dueAt: string
  doneCount: number
  students: number
  doneByMe: boolean
}

/** "POST /classes/{id}/homework"; `details` left out when empty. */
export interface NewHomeworkBody {
  title: string
  details?: string
  dueAt: string
}

export type ExamMode = 'read_only' | 'no_files'

/** An element of "GET /orgs/{id}/exams"; no `classId` (or null) is the whole school. */
export interface Exam {
  id: string
  active: boolean
  classId?: string | null
  mode: ExamMode | (string & {})
  startsAt: string
  endsAt: string
}

/** "POST /orgs/{id}/exams". */
export interface NewExamBody {
  classId: string
  mode: ExamMode
  startsAt: string
  endsAt: string
}

/** An element of "GET /classes/{id}/students" (teachers and the school's managers). */
export interface ClassStudent {
  id: string
  displayName: string
  parents: number
  parentList: { id: string; displayName: string }[]
}

export type AttendanceStatus = 'present' | 'absent' | 'late' | 'excused'

/** "GET /classes/{id}/attendance?day=YYYY-MM-DD". */
export interface AttendanceSheet {
  day: string
  students: { id: string; displayName: string; status: AttendanceStatus | null }[]
}

/** "POST /classes/{id}/attendance": only the pupils that have a status. */
export interface AttendanceBody {
  day: string
  marks: { studentId: string; status: AttendanceStatus }[]
}

/** A pupil's mark: a score (at most two decimals) or none, and a note of at most 60 characters. */
export interface ResultMark {
  score: number | null
  note?: string | null
}

export interface Assessment {
  id: string
  title: string
  maxScore: number
  /** Pupil id → mark; a parent or pupil gets only their own pupils' marks. */
  marks: Record<string, ResultMark>
  heldOn?: string | null
  createdAt: string
}

/** "staff" (teachers and managers), "student" (the pupil's own marks, no names), or another reader's. */
export type ResultsView = 'staff' | 'student' | (string & {})

/** "GET /classes/{id}/results": only the pupils the reader may see. */
export interface ClassResults {
  view: ResultsView
  students: { id: string; displayName: string }[]
  assessments: Assessment[]
}

/** One mark sent: a score, or no score with a note, or both. */
export interface SentMark {
  studentId: string
  score: number | null
  note?: string
}

/** "POST /classes/{id}/results" and "PUT /classes/{id}/results/{assessment}". */
export interface ResultsBody {
  title: string
  maxScore: number
  marks: SentMark[]
}

export interface ResultsCreated {
  id: string
}

/** "GET /orgs/{id}/school-setup": what a school has so far. */
export interface SchoolSetupStatus {
  classes: number
  teachers: number
  students: number
  parents: number
  studentsWithoutParent: number
}

/** `meta` of a "homework" message in a class's chat. */
export interface HomeworkMeta {
  title: string
  dueAt: string
  classId?: string
}

/** `meta` of a "results" message: the class whose screen shows them. */
export interface ResultsMeta {
  title: string
  orgId: string
  classId: string
}
