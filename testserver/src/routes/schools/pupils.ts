// A class's pupils with their linked parents, for its staff; unlinking a parent.
import type { ClassStudent } from '../../../../app/src/platform/api/contract/schools.ts'
import { HttpError, param, type Router } from '../../http.ts'
import { displayName } from '../spaces.ts'
import { classOf, staffOfClass } from './class.ts'

export function pupilRoutes(r: Router): void {
  r.on('GET', '/classes/:id/students', (ctx): ClassStudent[] => {
    const { store, cls, role } = classOf(ctx)
    staffOfClass(role)
    return cls.students.map((id) => {
      const parents = cls.parents.get(id) ?? []
      return {
        id,
        displayName: displayName(store.users.get(id)),
        parents: parents.length,
        parentList: parents.map((p) => ({ id: p, displayName: displayName(store.users.get(p)) })),
      }
    })
  })

  /** Unlinks a parent from a pupil; the parent leaves the parents' channel when no other child keeps them there. */
  r.on('DELETE', '/classes/:id/students/:student/parents/:parent', (ctx) => {
    const { store, cls, role } = classOf(ctx)
    staffOfClass(role)
    const student = param(ctx, 'student')
    const parent = param(ctx, 'parent')
    const parents = cls.parents.get(student) ?? []
    if (!parents.includes(parent)) throw new HttpError(404, 'not_found')
    cls.parents.set(
      student,
      parents.filter((p) => p !== parent),
    )
    if (![...cls.parents.values()].some((ps) => ps.includes(parent))) {
      const chat = store.chats.get(cls.parentsChatId)
      if (chat?.members.get(parent)?.role === 'member') {
        chat.members.delete(parent)
        ctx.deps.hub.toUser(parent, { type: 'chat', chatId: chat.id })
      }
    }
    return {}
  })
}
