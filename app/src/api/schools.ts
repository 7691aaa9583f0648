import type { Caller, Loose } from './client'
import { path, query } from './paths'

export function schoolsApi(c: Caller) {
  return {
    classes: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/classes`),
    createClass: (id: string, name: string) => c.call<Loose>('POST', path`/orgs/${id}/classes`, { name }),
    attendanceSheet: (id: string, day?: string) => c.call<Loose>('GET', path`/classes/${id}/attendance` + query({ day })),
    classStudents: (id: string) => c.call<Loose>('GET', path`/classes/${id}/students`),
  }
}
export type SchoolsApi = ReturnType<typeof schoolsApi>
