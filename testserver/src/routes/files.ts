import type { AttachmentKind } from '../../../app/src/platform/api/contract/messages.ts'
import { auth, param, HttpError, type Router } from '../http.ts'
import { boundaryOf, parseMultipart } from '../multipart.ts'
import { fileAnswer } from '../store.ts'
import { mayReviewFile } from './moderation/state.ts'

const KINDS: AttachmentKind[] = ['image', 'video', 'voice', 'file']
const NUMERIC = ['durationMs', 'width', 'height']

export function filesRoutes(r: Router): void {
  /** A form of "kind", extra fields, then "file". */
  r.on('POST', '/files', (ctx) => {
    const { user } = auth(ctx)
    const boundary = boundaryOf(ctx.req.headers['content-type'])
    const parts = boundary ? parseMultipart(ctx.body, boundary) : null
    if (!parts) throw new HttpError(400, 'bad_request')
    const kindPart = parts.find((p) => p.name === 'kind')
    const filePart = parts.find((p) => p.name === 'file' && p.filename !== undefined)
    const kind = kindPart?.data.toString('utf8') as AttachmentKind | undefined
    if (!kind || !KINDS.includes(kind)) throw new HttpError(400, 'bad_request', { field: 'kind' })
    if (!filePart) throw new HttpError(400, 'bad_request', { field: 'file' })
    const extra: Record<string, unknown> = {}
    for (const p of parts) {
      if (p.name === 'kind' || p.name === 'file' || p.filename !== undefined) continue
      const text = p.data.toString('utf8')
      extra[p.name] = NUMERIC.includes(p.name) && /^\d{1,12}$/.test(text) ? Number(text) : text
    }
    const file = ctx.deps.store.addFile({
      ownerId: user.id,
      kind,
      name: (filePart.filename ?? '').slice(0, 255),
      mime: filePart.contentType ?? 'application/octet-stream',
      data: Buffer.from(filePart.data),
      extra,
    })
    return fileAnswer(file)
  })

  /** The bytes, for the owner, the members of chats where the file was sent, and its reviewers. */
  r.on('GET', '/files/:id', (ctx) => {
    const { user } = auth(ctx)
    const file = ctx.deps.store.files.get(param(ctx, 'id'))
    if (!file || !(ctx.deps.store.canRead(file, user.id) || mayReviewFile(ctx.deps.store, user, file.id)))
      throw new HttpError(404, 'not_found')
    if (file.expired) throw new HttpError(410, 'expired')
    ctx.res.writeHead(200, {
      'content-type': file.mime,
      'content-length': file.data.length,
      'x-content-type-options': 'nosniff',
      'content-security-policy': 'sandbox',
      'cache-control': 'private, no-store',
    })
    ctx.res.end(file.data)
    return undefined
  })
}
