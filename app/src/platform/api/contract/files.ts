// Files: single uploads, resumable uploads and links to read a file.
import type { AttachmentKind } from './messages'

/** The answer of "POST /files" and of a completed resumable upload. */
export interface UploadedFile {
  fileId: string
  kind: AttachmentKind
  name: string
  mime: string
  size: number
  [member: string]: unknown
}

export interface UploadOpenAnswer {
  uploadId: string
  partSize: number
  partCount: number
  /** Date-time text: when the server drops the unfinished upload. */
  expiresAt: string
}

export interface PartUrlsAnswer {
  expiresInSec: number
  parts: { partNumber: number; url: string }[]
}

/** At most this many part numbers in one request for part URLs. */
export const PART_URL_BATCH = 10

/** "GET /files/{id}/url": a link to the file, or `proxied` when it must be fetched with the token. */
export interface FileLink {
  url: string | null
  proxied: boolean
}
