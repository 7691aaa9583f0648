// A school's classes: listed as the user may see them, and made by its managers and teachers.
import type { NewClassAnswer, SchoolClass } from '../../../../app/src/platform/api/contract/schools.ts'
import { HttpError, jsonBody, str, type Router } from '../../http.ts'
import { spacesOf } from '../../spaces-state.ts'
import { isManager, isStaff, memberOnly, spaceOf } from '../spaces.ts'
import { classAnswer, makeClass } from './class.ts'

export function classRoutes(r: Router): void {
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
}
