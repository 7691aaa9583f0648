import type { Caller, Loose } from './client'
import { path, query } from './paths'

export function schoolsApi(c: Caller) {
  return {
    classes: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/classes`),
    createClass: (id: string, name: string) => c.call<Loose>('POST', path`/orgs/${id}/classes`, { name }),
    homework: (id: string) => c.call<Loose>('GET', path`/classes/${id}/homework`),
    attendanceSheet: (id: string, day?: string) => c.call<Loose>('GET', path`/classes/${id}/attendance` + query({ day })),
    saveAttendance: (id: string, day: string, marks: unknown) => c.call<Loose>('POST', path`/classes/${id}/attendance`, { day, marks }),
    exams: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/exams`),
    schoolSetup: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/school-setup`),
    classStudents: (id: string) => c.call<Loose>('GET', path`/classes/${id}/students`),
    unlinkParent: (id: string, studentId: string, parentId: string) =>
      c.call<Loose>('DELETE', path`/classes/${id}/students/${studentId}/parents/${parentId}`),
    results: (id: string) => c.call<Loose>('GET', path`/classes/${id}/results`),
    deleteResults: (id: string, resultId: string) => c.call<Loose>('DELETE', path`/classes/${id}/results/${resultId}`),
  }
}
export type SchoolsApi = ReturnType<typeof schoolsApi>
