import { createHash, createHmac, timingSafeEqual, type Hash } from 'node:crypto'
import { randomUUID } from 'node:crypto'
import { closeSync, openSync, readSync, unlinkSync, writeSync, writevSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import type { PartUrlsAnswer, UploadOpenAnswer } from '../../../app/src/platform/api/contract/files.ts'
import { PART_URL_BATCH } from '../../../app/src/platform/api/contract/files.ts'
import { auth, param, HttpError, int, jsonBody, str, type BodySink, type Ctx, type Deps, type Router, type SinkFactory } from '../http.ts'
import { fileAnswer, type Upload } from '../store.ts'

/** Largest upload accepted. */
const MAX_UPLOAD_BYTES = 2 * 1024 ** 3
/** Where part URLs point; served by this server without a token, authorised by the URL's signature. */
export const PARTS_PREFIX = '/upload-parts'

function partLength(u: Upload, n: number): number {
  return n < u.partCount ? u.partSize : u.size - u.partSize * (u.partCount - 1)
}

function signature(deps: Deps, uploadId: string, n: number, exp: number): string {
  return createHmac('sha256', deps.secret).update(`${uploadId}.${n}.${exp}`).digest('base64url')
}

/** Most pieces written in one call. */
const WRITE_PIECES = 64
/** Bytes of a part body gathered before they are written: the calls, more than the bytes, cost. */
const WRITE_BATCH = 512 * 1024

/** Bytes read back from a spool at a time, through one buffer that every read reuses. */
const READ_PIECE = 1024 * 1024
let readBuffer: Buffer | null = null

/** Closes the file of a spool that was dropped without being closed. */
const closeDropped = new FinalizationRegistry<{ fd: number; open: boolean }>((handle) => {
  if (!handle.open) return
  handle.open = false
  try {
    closeSync(handle.fd)
  } catch {
    // already gone
  }
})

/**
 * The part bodies of an upload in a temporary file: each sending of a part gets a region of its own at
 * the end, and the file's bytes are the confirmed regions in part order. The received parts do not take
 * the process's memory (filling fresh memory costs this machine far more than writing a file), and no
 * sending ever writes over another's bytes. The file loses its name as soon as it is opened, so nothing
 * is left behind on disk.
 */
class Spool {
  private readonly handle: { fd: number; open: boolean }
  private end = 0

  constructor() {
    const name = path.join(tmpdir(), `vesket-upload-${randomUUID()}`)
    const fd = openSync(name, 'wx+', 0o600)
    try {
      unlinkSync(name)
    } catch (err) {
      closeSync(fd)
      throw err
    }
    this.handle = { fd, open: true }
    closeDropped.register(this, this.handle, this.handle)
  }

  get open(): boolean {
    return this.handle.open
  }

  /** Reserves `length` bytes at the end; answers where they start. */
  allocate(length: number): number {
    const at = this.end
    this.end += length
    return at
  }

  /** Writes the pieces one after another from `at`; false when the spool was closed meanwhile. */
  write(pieces: readonly Buffer[], at: number): boolean {
    if (!this.handle.open) return false
    for (let i = 0; i < pieces.length; i += WRITE_PIECES) {
      const batch = pieces.slice(i, i + WRITE_PIECES)
      let skip = writevSync(this.handle.fd, batch, at)
      // After a short write (rare for a file) the rest goes piece by piece.
      for (const piece of batch) {
        const from = Math.min(skip, piece.length)
        skip -= from
        for (let done = from; done < piece.length;) done += writeSync(this.handle.fd, piece, done, piece.length - done, at + done)
        at += piece.length
      }
    }
    return true
  }

  /** Hands the `length` bytes from `at` to `use` piece by piece (each piece is valid only during the call). */
  each(at: number, length: number, use: (piece: Buffer) => void): void {
    readBuffer ??= Buffer.allocUnsafe(READ_PIECE)
    for (let done = 0; done < length;) {
      const got = this.read(readBuffer, 0, Math.min(READ_PIECE, length - done), at + done)
      use(readBuffer.subarray(0, got))
      done += got
    }
  }

  /** Reads `length` bytes from `at` into `into` at `offset`. */
  readInto(into: Buffer, offset: number, length: number, at: number): void {
    for (let done = 0; done < length;) done += this.read(into, offset + done, length - done, at + done)
  }

  private read(into: Buffer, offset: number, length: number, at: number): number {
    if (!this.handle.open) throw new Error('spool closed')
    const got = readSync(this.handle.fd, into, offset, length, at)
    if (got <= 0) throw new Error('spool shorter than its parts')
    return got
  }

  close(): void {
    if (!this.handle.open) return
    this.handle.open = false
    closeDropped.unregister(this.handle)
    closeSync(this.handle.fd)
  }
}

/**
 * What an unfinished upload keeps besides its parts' ETags: the spool of its bytes, where in it each
 * confirmed part lies, and the file's SHA-256 over the parts confirmed from the first on, so that
 * completing hashes only what is left.
 */
interface Receiving {
  spool: Spool
  regions: Map<number, number>
  /** The running digest of parts 1..hashed; null once a hashed part was confirmed again. */
  sha: Hash | null
  hashed: number
}

const receiving = new WeakMap<Upload, Receiving>()

function receivingOf(upload: Upload): Receiving {
  let r = receiving.get(upload)
  if (!r) {
    r = { spool: new Spool(), regions: new Map(), sha: createHash('sha256'), hashed: 0 }
    receiving.set(upload, r)
  }
  return r
}

/** Drops an unfinished upload with the bytes received so far. */
function dropUpload(deps: Deps, upload: Upload): void {
  deps.store.uploads.delete(upload.id)
  receiving.get(upload)?.spool.close()
  receiving.delete(upload)
}

/** True when the part URL's signature is this server's and the URL has not expired. */
function signedAndLive(deps: Deps, uploadId: string, n: number, exp: number, sigText: string): boolean {
  const sig = Buffer.from(sigText)
  const want = Buffer.from(signature(deps, uploadId, n, exp))
  return sig.length === want.length && timingSafeEqual(sig, want) && exp > deps.store.now()
}

/**
 * A part body on its way in: hashed for the ETag and written in batches to its own region of the spool
 * as it arrives, so that the handler finds the work done. The region counts only once the handler
 * confirms the part; a sending refused in the end leaves bytes that nothing reads.
 */
class PartReceiver implements BodySink {
  readonly md5 = createHash('md5')
  readonly region: number
  private written = 0
  private failed = false
  private pending: Buffer[] = []
  private pendingBytes = 0

  constructor(
    readonly upload: Upload,
    readonly n: number,
    private readonly spool: Spool,
    private readonly length: number,
  ) {
    this.region = spool.allocate(length)
  }

  write(chunk: Buffer): void {
    this.md5.update(chunk)
    if (this.failed) return
    if (this.written + this.pendingBytes + chunk.length > this.length) {
      // longer than the part: the handler refuses it
      this.failed = true
      return
    }
    this.pending.push(chunk)
    this.pendingBytes += chunk.length
    if (this.pendingBytes >= WRITE_BATCH || this.written + this.pendingBytes === this.length) this.flush()
  }

  /** True when the whole body is in its region. */
  complete(): boolean {
    this.flush()
    return !this.failed && this.written === this.length
  }

  private flush(): void {
    if (this.failed || this.pendingBytes === 0) return
    try {
      this.failed = !this.spool.write(this.pending, this.region + this.written)
    } catch {
      // a failed write (a full disk): the handler answers with a server error
      this.failed = true
    }
    this.written += this.pendingBytes
    this.pending = []
    this.pendingBytes = 0
  }
}

/** The receiver of a signed part PUT of the part's length for a live upload; null otherwise. */
const partSink: SinkFactory = ({ req, query, params, deps }) => {
  const id = params.id ?? ''
  const n = Number(params.n)
  if (!signedAndLive(deps, id, n, Number(query.get('exp')), query.get('sig') ?? '')) return null
  const upload = deps.store.uploads.get(id)
  if (!upload || upload.file || upload.expiresAt <= deps.store.now()) return null
  if (!Number.isSafeInteger(n) || n < 1 || n > upload.partCount) return null
  const length = partLength(upload, n)
  if (Number(req.headers['content-length']) !== length) return null
  return new PartReceiver(upload, n, receivingOf(upload).spool, length)
}

/** Feeds the parts that now follow the hashed ones without a gap to the file's running digest. */
function advanceDigest(upload: Upload): void {
  const rx = receiving.get(upload)
  const sha = rx?.sha
  if (!sha) return
  for (let next = rx.hashed + 1; next <= upload.partCount && rx.regions.has(next); next = rx.hashed + 1) {
    rx.spool.each(rx.regions.get(next)!, partLength(upload, next), (piece) => sha.update(piece))
    rx.hashed = next
  }
}

function uploadOf(ctx: Ctx): Upload {
  const { user } = auth(ctx)
  const upload = ctx.deps.store.uploads.get(param(ctx, 'id'))
  if (!upload || upload.ownerId !== user.id) throw new HttpError(404, 'not_found')
  if (!upload.file && upload.expiresAt <= ctx.deps.store.now()) {
    dropUpload(ctx.deps, upload)
    throw new HttpError(404, 'not_found')
  }
  return upload
}

export function uploadsRoutes(r: Router): void {
  r.on('POST', '/uploads', (ctx) => {
    const { user } = auth(ctx)
    const { store, config } = ctx.deps
    const body = jsonBody(ctx)
    const size = int(body, 'size')
    const mime = str(body, 'mime', 255) || 'application/octet-stream'
    const name = str(body, 'name', 255)
    if (size === 0) throw new HttpError(400, 'bad_request', { field: 'size' })
    if (size > MAX_UPLOAD_BYTES) throw new HttpError(413, 'too_large')
    const upload: Upload = {
      id: randomUUID(),
      ownerId: user.id,
      size,
      mime,
      name,
      partSize: config.partSize,
      partCount: Math.ceil(size / config.partSize),
      expiresAt: store.now() + config.uploadTtlSec * 1000,
      parts: new Map(),
      file: null,
    }
    store.uploads.set(upload.id, upload)
    const answer: UploadOpenAnswer = {
      uploadId: upload.id,
      partSize: upload.partSize,
      partCount: upload.partCount,
      expiresAt: new Date(upload.expiresAt).toISOString(),
    }
    return answer
  })

  r.on('POST', '/uploads/:id/parts', (ctx) => {
    const upload = uploadOf(ctx)
    const { deps } = ctx
    const parts = jsonBody(ctx).parts
    if (
      !Array.isArray(parts) ||
      parts.length === 0 ||
      parts.length > PART_URL_BATCH ||
      !parts.every((n) => Number.isSafeInteger(n) && n >= 1 && n <= upload.partCount)
    ) {
      throw new HttpError(400, 'bad_request', { field: 'parts' })
    }
    const ttl = deps.config.partUrlTtlSec
    const exp = deps.store.now() + ttl * 1000
    const answer: PartUrlsAnswer = {
      expiresInSec: ttl,
      parts: (parts as number[]).map((n) => ({
        partNumber: n,
        url: `${deps.origin()}${PARTS_PREFIX}/${upload.id}/${n}?exp=${exp}&sig=${signature(deps, upload.id, n, exp)}`,
      })),
    }
    return answer
  })

  r.on('POST', '/uploads/:id/complete', (ctx) => {
    const upload = uploadOf(ctx)
    if (upload.file) return upload.file
    const missing: number[] = []
    for (let n = 1; n <= upload.partCount; n++) if (!upload.parts.has(n)) missing.push(n)
    if (missing.length) throw new HttpError(409, 'missing_parts', { missing })
    // Every part is in the spool, which becomes the stored file, read in when its bytes are first asked
    // for. The digest was mostly taken as the parts came in; it is taken afresh when a hashed part was
    // confirmed again.
    const rx = receivingOf(upload)
    const layout = [...Array(upload.partCount).keys()].map((i) => ({ at: rx.regions.get(i + 1)!, length: partLength(upload, i + 1) }))
    let sha = rx.sha && rx.hashed === upload.partCount ? rx.sha : null
    if (!sha) {
      const full = createHash('sha256')
      for (const { at, length } of layout) rx.spool.each(at, length, (piece) => full.update(piece))
      sha = full
    }
    const sha256 = sha.digest('hex')
    receiving.delete(upload)
    const { spool } = rx
    const size = upload.size
    const file = ctx.deps.store.addFile({
      ownerId: upload.ownerId,
      kind: 'file',
      name: upload.name,
      mime: upload.mime,
      size,
      load: () => {
        const data = Buffer.allocUnsafe(size)
        let offset = 0
        for (const { at, length } of layout) {
          spool.readInto(data, offset, length, at)
          offset += length
        }
        spool.close()
        return data
      },
      extra: { sha256 },
    })
    upload.parts.clear()
    upload.file = fileAnswer(file)
    return upload.file
  })

  r.on('DELETE', '/uploads/:id', (ctx) => {
    const upload = uploadOf(ctx)
    if (upload.file) ctx.deps.store.uploads.delete(upload.id)
    else dropUpload(ctx.deps, upload)
    return {}
  })

  /** A part, sent to the URL that "parts" answered: 403 once the URL expired or when it was altered. */
  r.on(
    'PUT',
    `${PARTS_PREFIX}/:id/:n`,
    (ctx) => {
      const { deps } = ctx
      const n = Number(param(ctx, 'n'))
      const exp = Number(ctx.query.get('exp'))
      const sig = Buffer.from(ctx.query.get('sig') ?? '')
      const want = Buffer.from(signature(deps, param(ctx, 'id'), n, exp))
      if (sig.length !== want.length || !timingSafeEqual(sig, want)) throw new HttpError(403, 'forbidden')
      if (!(exp > deps.store.now())) throw new HttpError(403, 'expired')
      const upload = deps.store.uploads.get(param(ctx, 'id'))
      if (!upload || upload.file || upload.expiresAt <= deps.store.now()) throw new HttpError(404, 'not_found')
      if (ctx.bodySize !== partLength(upload, n)) throw new HttpError(400, 'bad_part_size')
      const receiver = ctx.sink instanceof PartReceiver && ctx.sink.upload === upload && ctx.sink.n === n ? ctx.sink : null
      const rx = receivingOf(upload)
      let etag: string
      let region: number
      if (receiver) {
        if (!receiver.complete()) throw new HttpError(500, 'error')
        etag = `"${receiver.md5.digest('hex')}"`
        region = receiver.region
      } else {
        // Without a receiver (no length given beforehand) the kept body is written now, without joining it.
        const md5 = createHash('md5')
        for (const chunk of ctx.bodyChunks) md5.update(chunk)
        etag = `"${md5.digest('hex')}"`
        region = rx.spool.allocate(ctx.bodySize)
        rx.spool.write(ctx.bodyChunks, region)
      }
      // The last sending confirmed wins (a part sent again replaces the bytes it had); bytes already in
      // the running digest were replaced, so completing hashes the whole file instead.
      if (n <= rx.hashed) rx.sha = null
      rx.regions.set(n, region)
      upload.parts.set(n, { etag })
      ctx.res.writeHead(200, { etag, 'content-length': 0 })
      ctx.res.end()
      advanceDigest(upload)
      return undefined
    },
    { sink: partSink },
  )
}
