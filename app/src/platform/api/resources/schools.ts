// Schools: classes, homework, exams, a class's pupils and their parents, attendance, results and the
// set-up's counts. Each answer the page reads is checked where it enters.
import { answerOf, arrayOf, bool, literal, nullable, num, object, optional, recordOf, str, type Check } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type {
  Assessment,
  AttendanceBody,
  AttendanceSheet,
  ClassResults,
  ClassStudent,
  Exam,
  Homework,
  NewClassAnswer,
  NewExamBody,
  NewHomeworkBody,
  ResultMark,
  ResultsBody,
  SchoolClass,
  SchoolSetupStatus,
} from '@/platform/api/contract/schools'
import type { NewSpaceAnswer, NewSpaceInviteBody, SpaceInviteAnswer } from '@/platform/api/contract/spaces'
import { path, query } from '@/platform/api/paths'

const classList = answerOf(
  'GET /orgs/{id}/classes',
  arrayOf(
    object<SchoolClass>({ id: str, name: str, students: num, chatId: nullable(str), parentsChatId: nullable(str), myRole: nullable(str) }),
  ),
)
const classMade = answerOf('POST /orgs/{id}/classes', object<NewClassAnswer>({ id: str }))
const homework = answerOf(
  'GET /classes/{id}/homework',
  arrayOf(
    object<Homework>({ messageId: str, title: str, details: nullable(str), dueAt: str, doneCount: num, students: num, doneByMe: bool }),
  ),
)
const exams = answerOf(
  'GET /orgs/{id}/exams',
  arrayOf(object<Exam>({ active: bool, classId: optional(nullable(str)), mode: str, endsAt: str })),
)
const person = object<{ id: string; displayName: string }>({ id: str, displayName: str })
const students = answerOf(
  'GET /classes/{id}/students',
  arrayOf(object<ClassStudent>({ id: str, displayName: str, parents: num, parentList: arrayOf(person) })),
)
const sheet = answerOf(
  'GET /classes/{id}/attendance',
  object<AttendanceSheet>({
    day: str,
    students: arrayOf(
      object<AttendanceSheet['students'][number]>({
        id: str,
        displayName: str,
        status: nullable(literal('present', 'absent', 'late', 'excused')),
      }),
    ),
  }),
)
const mark: Check<ResultMark> = object<ResultMark>({ score: nullable(num), note: optional(nullable(str)) })
const results = answerOf(
  'GET /classes/{id}/results',
  object<ClassResults>({
    view: str,
    students: arrayOf(person),
    assessments: arrayOf(
      object<Assessment>({ id: str, title: str, maxScore: num, marks: recordOf(mark), heldOn: optional(nullable(str)), createdAt: str }),
    ),
  }),
)
const setup = answerOf(
  'GET /orgs/{id}/school-setup',
  object<SchoolSetupStatus>({ classes: num, teachers: num, students: num, parents: num, studentsWithoutParent: num }),
)
const linkMade = answerOf('POST /orgs/{id}/invites', object<SpaceInviteAnswer>({ link: str }))
const schoolMade = answerOf('POST /orgs', object<NewSpaceAnswer>({ id: str }))

export function schoolsResource(c: Pick<Caller, 'call'>) {
  return {
    /** A new school space; answers its id. */
    createSchool: async (name: string, city: string): Promise<string> =>
      schoolMade(await c.call('POST', '/orgs', { kind: 'school', name, city })).id,
    classes: async (orgId: string): Promise<SchoolClass[]> => classList(await c.call('GET', path`/orgs/${orgId}/classes`)),
    createClass: async (orgId: string, name: string): Promise<string> =>
      classMade(await c.call('POST', path`/orgs/${orgId}/classes`, { name })).id,
    /** A class's link: pupils ({role "student", classId}), a teacher ({role "teacher", classId}) or a pupil's parent ({role "parent", studentId}). */
    makeLink: async (orgId: string, body: NewSpaceInviteBody): Promise<string> =>
      linkMade(await c.call('POST', path`/orgs/${orgId}/invites`, body)).link,
    homework: async (classId: string): Promise<Homework[]> => homework(await c.call('GET', path`/classes/${classId}/homework`)),
    postHomework: async (classId: string, body: NewHomeworkBody): Promise<unknown> =>
      c.call('POST', path`/classes/${classId}/homework`, body),
    setDone: async (classId: string, messageId: string, done: boolean): Promise<unknown> =>
      c.call(done ? 'POST' : 'DELETE', path`/classes/${classId}/homework/${messageId}/done`),
    exams: async (orgId: string): Promise<Exam[]> => exams(await c.call('GET', path`/orgs/${orgId}/exams`)),
    startExam: async (orgId: string, body: NewExamBody): Promise<unknown> => c.call('POST', path`/orgs/${orgId}/exams`, body),
    students: async (classId: string): Promise<ClassStudent[]> => students(await c.call('GET', path`/classes/${classId}/students`)),
    unlinkParent: async (classId: string, studentId: string, parentId: string): Promise<unknown> =>
      c.call('DELETE', path`/classes/${classId}/students/${studentId}/parents/${parentId}`),
    attendance: async (classId: string, day: string): Promise<AttendanceSheet> =>
      sheet(await c.call('GET', path`/classes/${classId}/attendance` + query({ day }))),
    saveAttendance: async (classId: string, body: AttendanceBody): Promise<unknown> =>
      c.call('POST', path`/classes/${classId}/attendance`, body),
    results: async (classId: string): Promise<ClassResults> => results(await c.call('GET', path`/classes/${classId}/results`)),
    /** A new assessment (POST) or an edited one (PUT). */
    saveResults: async (classId: string, assessmentId: string | null, body: ResultsBody): Promise<unknown> =>
      assessmentId === null
        ? c.call('POST', path`/classes/${classId}/results`, body)
        : c.call('PUT', path`/classes/${classId}/results/${assessmentId}`, body),
    deleteResults: async (classId: string, assessmentId: string): Promise<unknown> =>
      c.call('DELETE', path`/classes/${classId}/results/${assessmentId}`),
    setupStatus: async (orgId: string): Promise<SchoolSetupStatus> => setup(await c.call('GET', path`/orgs/${orgId}/school-setup`)),
  }
}
export type SchoolsResource = ReturnType<typeof schoolsResource>
