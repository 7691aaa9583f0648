// Shapes the media functions read, and the small seams they are given.

export type AttachmentKind = 'image' | 'video' | 'voice' | 'file'

export interface MessageAttachment {
  fileId: string
  kind: AttachmentKind | string
  name?: string | null
  mime?: string | null
  size?: number | null
  expired?: boolean | null
  durationMs?: number | null
  width?: number | null
  height?: number | null
  preview?: string | null
}

/** What the media functions need of the server client. */
export interface FileApi {
  readonly token: string | null
  fileUrl(fileId: string): string
}

export interface FetchAnswer {
  readonly status: number
  blob(): Promise<Blob>
}

export type FetchFn = (url: string, init: { method: 'GET'; headers: Record<string, string> }) => Promise<FetchAnswer>

/** Object URLs of in-memory files. */
export interface ObjectUrls {
  create(blob: Blob): string
  revoke(url: string): void
}

export const browserObjectUrls: ObjectUrls = {
  create: (blob) => URL.createObjectURL(blob),
  revoke: (url) => URL.revokeObjectURL(url),
}

/** A media source: a URI to show, or null while there is none. */
export type MediaSource = { uri: string; headers?: Record<string, string> } | null
