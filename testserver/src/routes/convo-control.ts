// Control routes for conversation tests: a person's badge, a legacy secret chat whose messages carry
// ciphertext that only phones can read, and the log line of a call (calls themselves are phones').
import { randomUUID } from 'node:crypto'
import type { Control } from '../control.ts'
import { HttpError } from '../http.ts'

export function convoControl(control: Control): void {
  /** {userId, badge: {title?, org: {name}} | null}: the badge the user's peers see. */
  control.on('POST /badge', (body, { store }) => {
    const user = typeof body.userId === 'string' ? store.users.get(body.userId) : undefined
    if (!user) throw new HttpError(404, 'not_found')
    const badge = body.badge as { title?: unknown; org?: { name?: unknown } } | null | undefined
    if (badge === null || badge === undefined) {
      user.badge = null
      return {}
    }
    if (typeof badge.org?.name !== 'string' || (badge.title !== undefined && badge.title !== null && typeof badge.title !== 'string')) {
      throw new HttpError(400, 'bad_request', { field: 'badge' })
    }
    user.badge = { title: (badge.title as string | null | undefined) ?? null, org: { name: badge.org.name } }
    return {}
  })

  /** {chatId, senderId, bodies}: marks the chat as a legacy secret chat and adds encrypted messages. */
  control.on('POST /legacy-secret', (body, { store }) => {
    const chat = typeof body.chatId === 'string' ? store.chats.get(body.chatId) : undefined
    const sender = typeof body.senderId === 'string' ? store.users.get(body.senderId) : undefined
    if (!chat || !sender || !chat.members.has(sender.id)) throw new HttpError(404, 'not_found')
    const bodies = Array.isArray(body.bodies) ? body.bodies : []
    if (!bodies.every((b) => typeof b === 'string')) throw new HttpError(400, 'bad_request', { field: 'bodies' })
    chat.secret = true
    const seqs = (bodies as string[]).map(
      (text) => store.addMessage(chat, sender, { clientId: randomUUID(), kind: 'e2e', body: text }).message.seq,
    )
    return { seqs }
  })

  /** {chatId, senderId, meta: {media, outcome, durationSec}}: a call-log message from the caller. */
  control.on('POST /call-log', (body, { store, hub }) => {
    const chat = typeof body.chatId === 'string' ? store.chats.get(body.chatId) : undefined
    const sender = typeof body.senderId === 'string' ? store.users.get(body.senderId) : undefined
    if (!chat || !sender || !chat.members.has(sender.id)) throw new HttpError(404, 'not_found')
    if (typeof body.meta !== 'object' || body.meta === null) throw new HttpError(400, 'bad_request', { field: 'meta' })
    const { message } = store.addMessage(chat, sender, {
      clientId: randomUUID(),
      kind: 'call',
      body: '',
      meta: body.meta as Record<string, unknown>,
    })
    for (const userId of chat.members.keys()) hub.toUser(userId, { type: 'message', message })
    return { seq: message.seq }
  })
}
