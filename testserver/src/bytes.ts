// Checks of the byte members of request bodies: standard base64 and strict base64url.
import { HttpError } from './http.ts'

const BLOB_MAX = 1 << 20

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/

/** A non-empty standard base64 member. */
export function base64(body: Record<string, unknown>, name: string, max = BLOB_MAX): string {
  const v = body[name]
  if (typeof v !== 'string' || v === '' || v.length > max || !BASE64.test(v)) throw new HttpError(400, 'bad_request', { field: name })
  return v
}

/** A strict unpadded base64url member of exactly `bytes` bytes. */
export function base64url(body: Record<string, unknown>, name: string, bytes: number): Buffer {
  const v = body[name]
  const decoded = typeof v === 'string' && /^[A-Za-z0-9_-]*$/.test(v) ? Buffer.from(v, 'base64url') : null
  if (!decoded || decoded.length !== bytes || decoded.toString('base64url') !== v) {
    throw new HttpError(400, 'bad_request', { field: name })
  }
  return decoded
}
