// Getting at server-side files. On the desktop there is no device media
// folder: files are fetched with the session's bearer token and kept in memory.

import { fitFileName } from '@/shared/lib/file-name'
import { MediaExpiredError, httpStatusOf } from './errors'
import type { FetchFn, FileApi, MessageAttachment, ObjectUrls } from './types'
import { browserObjectUrls } from './types'

/** The device media object; none exists on the desktop. */
export type DeviceMedia = null

const defaultFetch: FetchFn = (url, init) => fetch(url, init)

/** GET the file with the bearer token: 410 is MediaExpiredError, any other non-2xx an error named by its status. */
export async function fetchFile(api: FileApi, fileId: string, fetchFn: FetchFn = defaultFetch): Promise<Blob> {
  const headers: Record<string, string> = {}
  if (api.token) headers.authorization = 'Bearer ' + api.token
  const answer = await fetchFn(api.fileUrl(fileId), { method: 'GET', headers })
  if (answer.status === 410) throw new MediaExpiredError()
  if (answer.status < 200 || answer.status > 299) throw new Error(String(answer.status))
  return answer.blob()
}

export const DOWNLOAD_REVOKE_MS = 10_000

export interface OpenDeps {
  fetchFile?: (fileId: string) => Promise<Blob>
  urls?: ObjectUrls
  /** Makes a download link for the URL and file name and activates it. */
  saveLink?: (url: string, name: string) => void
  setTimer?: (fn: () => void, ms: number) => unknown
}

/** Saves the URL under the name through a download link that it makes and activates. */
export function browserSaveLink(url: string, name: string): void {
  const link = document.createElement('a')
  link.href = url
  link.download = name
  link.rel = 'noopener'
  document.body.appendChild(link)
  link.click()
  link.remove()
}

/**
 * Downloads the attachment under its `forwardName`: the name comes from the message's sender, so path
 * separators, control characters and leading dots are taken out. The URL is revoked 10 s later.
 */
export async function openAttachment(
  api: FileApi,
  _deviceMedia: DeviceMedia,
  attachment: MessageAttachment,
  deps: OpenDeps = {},
): Promise<void> {
  const blob = await (deps.fetchFile ?? ((id: string) => fetchFile(api, id)))(attachment.fileId)
  const urls = deps.urls ?? browserObjectUrls
  const url = urls.create(blob)
  try {
    ;(deps.saveLink ?? browserSaveLink)(url, forwardName(attachment))
  } finally {
    ;(deps.setTimer ?? setTimeout)(() => urls.revoke(url), DOWNLOAD_REVOKE_MS)
  }
}

/** A file ready to be uploaded again. */
export interface ForwardFile {
  uri: string
  name: string
  mime: string
  blob: Blob
}

export async function copyForForward(
  api: FileApi,
  _deviceMedia: DeviceMedia,
  attachment: MessageAttachment,
  fetchOne: (fileId: string) => Promise<Blob> = (id) => fetchFile(api, id),
): Promise<ForwardFile> {
  if (attachment.expired) throw new MediaExpiredError()
  const blob = await fetchOne(attachment.fileId)
  return { uri: '', name: forwardName(attachment), mime: attachment.mime ?? '', blob }
}

export interface UploadMeta {
  durationMs?: number | null
  width?: number | null
  height?: number | null
  preview?: string | null
}

export interface ForwardOps {
  repost(fileId: string): Promise<unknown>
  copy(attachment: MessageAttachment): Promise<ForwardFile>
  upload(file: ForwardFile, meta: UploadMeta): Promise<unknown>
}

/**
 * Forwards an attachment: the user's own file is re-sent by the server when it
 * still holds it; otherwise, or when the server answers 410, a copy is uploaded.
 */
export async function forwardAttachment(attachment: MessageAttachment, own: boolean, ops: ForwardOps): Promise<'reposted' | 'uploaded'> {
  if (own && !attachment.expired) {
    try {
      await ops.repost(attachment.fileId)
      return 'reposted'
    } catch (error) {
      if (httpStatusOf(error) !== 410) throw error
    }
  }
  const file = await ops.copy(attachment)
  const { durationMs, width, height, preview } = attachment
  await ops.upload(file, { durationMs, width, height, preview })
  return 'uploaded'
}

/** A safe file name for a forwarded attachment, made up from its kind and type when it has none. */
export function forwardName(attachment: MessageAttachment): string {
  const cleaned = (attachment.name ?? '')
    // eslint-disable-next-line no-control-regex -- control characters are exactly what a file name must not hold
    .replace(/[\u0000-\u001f\\/:]/g, '_')
    .replace(/^\.+/, '')
    .trim()
  // A longer name than file systems keep is cut in its stem, so that it keeps its extension.
  if (cleaned) return fitFileName(cleaned)
  const mime = (attachment.mime ?? '').trim()
  const slash = mime.indexOf('/')
  let ext =
    slash >= 0
      ? mime
          .slice(slash + 1)
          .split(/[;+]/)[0]!
          .trim()
      : ''
  if (!ext) ext = 'bin'
  if (ext === 'jpeg') ext = 'jpg'
  const stem = attachment.kind === 'image' ? 'photo' : attachment.kind
  return `${stem}.${ext}`
}
