import { API_URL } from './config'
import { takePrefetch } from './prefetch'
import { ApiError, BadAnswerError, InvalidIdError } from './errors'
import { path } from './paths'

export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE'

/**
 * Answers whose shape the screens define: typed loosely here, narrowed by their callers.
 */
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- the one loose type: callers narrow the answer
export type Loose = any

/** A file to send: its in-memory data (`blob`), or a "blob:"/"data:" address to read it from. */
export interface FileInput {
  uri: string
  name: string
  mime: string
  blob?: Blob | null
}

export type FormFields = Record<string, unknown>

/** Per-request options: a signal that aborts the request (a caller's time-out or cancellation). */
export interface CallOptions {
  signal?: AbortSignal
}

export interface ApiOptions {
  /** The server's origin; the compiled-in `API_URL` by default. */
  baseUrl?: string
  /** The page's fetch by default. */
  fetch?: typeof fetch
}

/** What the per-resource method families need from the client. */
export interface Caller {
  call<T = Loose>(method: HttpMethod, path: string, body?: unknown, options?: CallOptions): Promise<T>
  callWithoutSession<T = Loose>(method: HttpMethod, path: string, body?: unknown, options?: CallOptions): Promise<T>
  postFile<T = Loose>(path: string, file: FileInput, kind: string, extra?: FormFields, options?: CallOptions): Promise<T>
}

/** The file a form part cannot be made of: no data in memory and no address the page can read. */
export class FileLostError extends ApiError {
  constructor() {
    super(400, 'file_lost')
    this.name = 'FileLostError'
  }
}

type Read = { kind: 'empty' } | { kind: 'json'; value: unknown } | { kind: 'other' }

async function readAnswer(res: Response): Promise<Read> {
  const text = await res.text()
  if (text.trim() === '') return { kind: 'empty' }
  try {
    return { kind: 'json', value: JSON.parse(text) }
  } catch {
    return { kind: 'other' }
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function errorOf(status: number, read: Read, withDetail: boolean): ApiError {
  const detail = read.kind === 'json' && isObject(read.value) ? read.value : {}
  const code = typeof detail.error === 'string' && detail.error !== '' ? detail.error : 'error'
  return new ApiError(status, code, withDetail ? detail : {})
}

/** A 2xx answer: parsed JSON; an empty body reads as {}; any other body is not an answer of ours. */
function successOf(status: number, read: Read): unknown {
  if (read.kind === 'json') return read.value
  if (read.kind === 'empty') return {}
  throw new BadAnswerError(status)
}

function fieldText(value: unknown): string {
  if (typeof value === 'string') return value
  if (typeof value === 'object' && value !== null) return JSON.stringify(value)
  return String(value)
}

/**
 * The server client's core: JSON calls with the session's bearer token, multipart file posts and the
 * plain addresses of files. No time-out and no retry: callers that need them add their own.
 */
export class ApiClient implements Caller {
  /** The session's bearer token, or null when signed out. */
  token: string | null
  readonly baseUrl: string
  protected readonly options: ApiOptions

  constructor(token: string | null = null, options: ApiOptions = {}) {
    this.token = token
    this.options = options
    this.baseUrl = options.baseUrl ?? API_URL
  }

  /** Calls fetch unbound: the page's fetch refuses to run with another object as `this`. */
  private request(url: string, init?: RequestInit): Promise<Response> {
    const f = this.options.fetch ?? globalThis.fetch
    return f(url, init)
  }

  private url(p: string): string {
    if (typeof p !== 'string' || !p.startsWith('/') || p.startsWith('//')) {
      throw new InvalidIdError(p)
    }
    return this.baseUrl + p
  }

  async call<T = Loose>(method: HttpMethod, p: string, body?: unknown, options: CallOptions = {}): Promise<T> {
    const headers: Record<string, string> = {}
    if (body !== undefined) headers['content-type'] = 'application/json'
    if (this.token) headers.authorization = `Bearer ${this.token}`
    const url = this.url(p)
    const res = await (this.earlyAnswer(method, url, body, options) ??
      this.request(url, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        ...(options.signal ? { signal: options.signal } : {}),
      }))
    const read = await readAnswer(res)
    if (!res.ok) throw errorOf(res.status, read, true)
    return successOf(res.status, read) as T
  }

  /** The answer the page's early start already asked for this plain GET, if any (the page's own fetch only). */
  private earlyAnswer(method: HttpMethod, url: string, body: unknown, options: CallOptions): Promise<Response> | null {
    if (method !== 'GET' || body !== undefined || options.signal || this.options.fetch) return null
    return takePrefetch(url, this.token)
  }

  /** The same call by a fresh client without a token: no "authorization" header. */
  callWithoutSession<T = Loose>(method: HttpMethod, p: string, body?: unknown, options: CallOptions = {}): Promise<T> {
    return new ApiClient(null, this.options).call<T>(method, p, body, options)
  }

  /**
   * A multipart POST: the part "kind", then one part per extra field that is not undefined (its text
   * form), then the part "file". Only the "authorization" header is set; the form sets its own type.
   */
  async postFile<T = Loose>(p: string, file: FileInput, kind: string, extra: FormFields = {}, options: CallOptions = {}): Promise<T> {
    const target = this.url(p)
    const data = await this.fileData(file)
    const form = new FormData()
    form.append('kind', kind)
    for (const [name, value] of Object.entries(extra)) {
      if (value !== undefined) form.append(name, fieldText(value))
    }
    const typed = file.mime && file.mime !== data.type ? data.slice(0, data.size, file.mime) : data
    form.append('file', typed, file.name)
    const headers: Record<string, string> = {}
    if (this.token) headers.authorization = `Bearer ${this.token}`
    const res = await this.request(target, {
      method: 'POST',
      headers,
      body: form,
      ...(options.signal ? { signal: options.signal } : {}),
    })
    const read = await readAnswer(res)
    if (!res.ok) throw errorOf(res.status, read, false)
    return successOf(res.status, read) as T
  }

  /**
   * The file's bytes: its blob, else the data behind a "blob:" or "data:" address. Anything else (a
   * path the page cannot read) is refused instead of being sent as text in place of the file.
   */
  private async fileData(file: FileInput): Promise<Blob> {
    if (file.blob) return file.blob
    if (/^(blob|data):/i.test(file.uri ?? '')) {
      const res = await this.request(file.uri)
      return res.blob()
    }
    throw new FileLostError()
  }

  /**
   * A GET of bytes (a story's media) with the session's token. An answer outside 2xx throws ApiError
   * with its status and the code "error".
   */
  async getBlob(p: string, options: CallOptions = {}): Promise<Blob> {
    const headers: Record<string, string> = {}
    if (this.token) headers.authorization = `Bearer ${this.token}`
    const res = await this.request(this.url(p), { headers, ...(options.signal ? { signal: options.signal } : {}) })
    if (!res.ok) throw new ApiError(res.status, 'error')
    return res.blob()
  }

  /**
   * A request on the server's origin whose headers and answer are the caller's own: the device-link
   * relay, which authorises with poll and link tokens, sends bytes and reads its answers itself. Only
   * the origin and the page's fetch are the client's; no token is added.
   */
  exchange(p: string, init: RequestInit = {}): Promise<Response> {
    return this.request(this.url(p), init)
  }

  /** The address of a stored file; fetching it needs the "authorization" header. */
  fileUrl(id: string): string {
    return this.baseUrl + path`/files/${id}`
  }

  /** The sticker catalogue's answer, fetched without any header (it is the same for everyone); the stickers resource checks it. */
  async stickerCatalog(): Promise<unknown> {
    const res = await this.request(this.baseUrl + '/stickers')
    const read = await readAnswer(res)
    if (!res.ok) throw new ApiError(res.status, 'error')
    return successOf(res.status, read)
  }
}
