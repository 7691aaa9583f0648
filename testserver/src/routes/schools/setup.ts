// The school set-up's counts: classes, teachers, pupils, parents and pupils still without one.
import type { SchoolSetupStatus } from '../../../../app/src/platform/api/contract/schools.ts'
import { HttpError, type Router } from '../../http.ts'
import { spacesOf } from '../../spaces-state.ts'
import { isManager, spaceOf } from '../spaces.ts'

export function setupRoutes(r: Router): void {
  r.on('GET', '/orgs/:id/school-setup', (ctx): SchoolSetupStatus => {
    const { org, role, store } = spaceOf(ctx)
    if (!isManager(role)) throw new HttpError(403, 'forbidden')
    const classes = spacesOf(store).classesOf(org.id)
    const teachers = new Set([...org.members].filter(([, r]) => r === 'teacher').map(([id]) => id))
    const students = new Set<string>()
    const parents = new Set<string>()
    let withoutParent = 0
    for (const c of classes) {
      for (const t of c.teachers) teachers.add(t)
      for (const s of c.students) {
        if (students.has(s)) continue
        students.add(s)
        const ps = classes.flatMap((k) => k.parents.get(s) ?? [])
        for (const p of ps) parents.add(p)
        if (ps.length === 0) withoutParent++
      }
    }
    return {
      classes: classes.length,
      teachers: teachers.size,
      students: students.size,
      parents: parents.size,
      studentsWithoutParent: withoutParent,
    }
  })
}
