import type { Caller, Loose } from './client'
import { path, query } from './paths'

type Body = Record<string, unknown>

export type HomeworkState = 'done' | 'not done'

export function schoolsApi(c: Caller) {
  return {
    classes: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/classes`),
    createClass: (id: string, name: string) => c.call<Loose>('POST', path`/orgs/${id}/classes`, { name }),
    homework: (id: string) => c.call<Loose>('GET', path`/classes/${id}/homework`),
    createHomework: (id: string, body: Body) => c.call<Loose>('POST', path`/classes/${id}/homework`, body),
    /** Marks a homework done (POST) or not done (DELETE). */
    homeworkDone: (id: string, homeworkId: string, state: HomeworkState) =>
      c.call<Loose>(state === 'done' ? 'POST' : 'DELETE', path`/classes/${id}/homework/${homeworkId}/done`),
    attendanceSheet: (id: string, day?: string) => c.call<Loose>('GET', path`/classes/${id}/attendance` + query({ day })),
    saveAttendance: (id: string, day: string, marks: unknown) => c.call<Loose>('POST', path`/classes/${id}/attendance`, { day, marks }),
    exams: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/exams`),
    createExam: (id: string, body: Body) => c.call<Loose>('POST', path`/orgs/${id}/exams`, body),
    pack: (id: string) => c.call<Loose>('GET', path`/classes/${id}/pack`),
    schoolSetup: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/school-setup`),
    classStudents: (id: string) => c.call<Loose>('GET', path`/classes/${id}/students`),
    unlinkParent: (id: string, studentId: string, parentId: string) =>
      c.call<Loose>('DELETE', path`/classes/${id}/students/${studentId}/parents/${parentId}`),
    results: (id: string) => c.call<Loose>('GET', path`/classes/${id}/results`),
    postResults: (id: string, body: Body) => c.call<Loose>('POST', path`/classes/${id}/results`, body),
    updateResults: (id: string, resultId: string, body: Body) => c.call<Loose>('PUT', path`/classes/${id}/results/${resultId}`, body),
    deleteResults: (id: string, resultId: string) => c.call<Loose>('DELETE', path`/classes/${id}/results/${resultId}`),
  }
}
export type SchoolsApi = ReturnType<typeof schoolsApi>
