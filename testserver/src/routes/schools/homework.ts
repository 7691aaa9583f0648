// Homework: posted by a class's staff as a message of the class's group (which its card draws), and
// marked done by its pupils.
import { randomUUID } from 'node:crypto'
import type { Homework } from '../../../../app/src/platform/api/contract/schools.ts'
import { HttpError, jsonBody, optStr, param, str, type Router } from '../../http.ts'
import { spacesOf } from '../../spaces-state.ts'
import { addToChat } from '../spaces.ts'
import { classOf, staffOfClass } from './class.ts'

export function homeworkRoutes(r: Router): void {
  r.on('GET', '/classes/:id/homework', (ctx): Homework[] => {
    const { user, store, cls } = classOf(ctx)
    return [...spacesOf(store).homework.values()]
      .filter((h) => h.classId === cls.id)
      .map((h) => ({
        messageId: h.messageId,
        title: h.title,
        details: h.details,
        dueAt: h.dueAt,
        doneCount: h.done.size,
        students: cls.students.length,
        doneByMe: h.done.has(user.id),
      }))
  })

  /** Homework is a message of the class's group, which its card draws. */
  r.on('POST', '/classes/:id/homework', (ctx) => {
    const { user, store, cls, role } = classOf(ctx)
    staffOfClass(role)
    const body = jsonBody(ctx)
    const title = str(body, 'title', 200).trim()
    if (!title) throw new HttpError(400, 'bad_request', { field: 'title' })
    const details = (optStr(body, 'details', 2000) ?? '').trim() || null
    const dueAt = str(body, 'dueAt', 40)
    if (Number.isNaN(Date.parse(dueAt))) throw new HttpError(400, 'bad_request', { field: 'dueAt' })
    const chat = store.chats.get(cls.chatId)
    if (!chat) throw new HttpError(409, 'not_allowed')
    addToChat(ctx, chat, [user.id], 'admin')
    const { message } = store.addMessage(chat, user, {
      clientId: randomUUID(),
      kind: 'homework',
      body: title,
      meta: { title, dueAt, classId: cls.id },
    })
    for (const id of chat.members.keys()) ctx.deps.hub.toUser(id, { type: 'message', message })
    spacesOf(store).homework.set(message.id, { messageId: message.id, classId: cls.id, title, details, dueAt, done: new Set() })
    return { messageId: message.id }
  })

  for (const method of ['POST', 'DELETE'] as const) {
    r.on(method, '/classes/:id/homework/:messageId/done', (ctx) => {
      const { user, store, cls, role } = classOf(ctx)
      if (role !== 'student') throw new HttpError(403, 'forbidden')
      const hw = spacesOf(store).homework.get(param(ctx, 'messageId'))
      if (!hw || hw.classId !== cls.id) throw new HttpError(404, 'not_found')
      if (method === 'POST') hw.done.add(user.id)
      else hw.done.delete(user.id)
      return {}
    })
  }
}
