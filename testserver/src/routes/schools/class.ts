// A school's class as its routes reach it: the user's role in it, its answer, the class of a route's
// `:id` (outsiders get 404), the staff check, and making a class with its group and parents' channel.
import { randomUUID } from 'node:crypto'
import type { SchoolClass } from '../../../../app/src/platform/api/contract/schools.ts'
import { auth, HttpError, param, type Ctx } from '../../http.ts'
import type { Org } from '../../social.ts'
import { spacesOf, type SchoolClassState } from '../../spaces-state.ts'
import type { Store, User } from '../../store.ts'
import { addToChat, isManager, type Reach } from '../spaces.ts'

/** The user's role in a class: the space's managers are "admin". */
export function classRole(org: Org, cls: SchoolClassState, userId: string): 'admin' | 'teacher' | 'student' | 'parent' | null {
  if (isManager(org.members.get(userId))) return 'admin'
  if (cls.teachers.has(userId)) return 'teacher'
  if (cls.students.includes(userId)) return 'student'
  if ([...cls.parents.values()].some((ps) => ps.includes(userId))) return 'parent'
  return null
}

export function classAnswer(org: Org, cls: SchoolClassState, userId: string): SchoolClass {
  return {
    id: cls.id,
    name: cls.name,
    students: cls.students.length,
    chatId: cls.chatId,
    parentsChatId: cls.parentsChatId,
    myRole: classRole(org, cls, userId),
  }
}

/** The class of the route's `:id`, its space, and the user's role in it (outsiders get 404). */
export function classOf(ctx: Ctx): {
  user: User
  store: Store
  cls: SchoolClassState
  org: Org
  role: NonNullable<ReturnType<typeof classRole>>
} {
  const { user } = auth(ctx)
  const { store } = ctx.deps
  const cls = spacesOf(store).classes.get(param(ctx, 'id'))
  const org = cls && store.social.orgs.get(cls.orgId)
  const role = cls && org ? classRole(org, cls, user.id) : null
  if (!cls || !org || !role) throw new HttpError(404, 'not_found')
  return { user, store, cls, org, role }
}

export function staffOfClass(role: string): void {
  if (role !== 'admin' && role !== 'teacher') throw new HttpError(403, 'staff_only')
}

/** Makes a class with its group and its parents' channel; its maker teaches it unless a manager. */
export function makeClass(ctx: Reach, org: Org, name: string, by: User): SchoolClassState {
  const { store } = ctx.deps
  const managers = [...org.members.entries()].filter(([id, r]) => isManager(r) && id !== by.id).map(([id]) => id)
  const group = store.newChat('group', name, by.id, [])
  const parents = store.newChat('channel', `${name} · 👪`, by.id, [])
  for (const chat of [group, parents]) {
    chat.orgId = org.id
    addToChat(ctx, chat, managers, 'admin')
  }
  const cls: SchoolClassState = {
    id: randomUUID(),
    orgId: org.id,
    name,
    chatId: group.id,
    parentsChatId: parents.id,
    teachers: new Set(isManager(org.members.get(by.id)) ? [] : [by.id]),
    students: [],
    parents: new Map(),
    createdAt: store.now(),
  }
  spacesOf(store).classes.set(cls.id, cls)
  return cls
}
