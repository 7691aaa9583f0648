// Opening the documents that spaces and channels send for verification. They are files from
// anyone, so the console opens only what the browser shows without running it: a PDF or a raster
// image, handed over as a file of exactly that type. Anything else (HTML, SVG, scripts, unknown
// types) is downloaded, never opened in the app's origin. A link the server gives is opened only
// when it is https.
import type { FileLink } from '@/platform/api/contract/files'
import { browserSaveLink, DOWNLOAD_REVOKE_MS } from '@/platform/media/access'

/** Types a moderator's browser may show in a window of its own. */
export const OPENABLE_TYPES: ReadonlySet<string> = new Set([
  'application/pdf',
  'image/png',
  'image/jpeg',
  'image/gif',
  'image/webp',
  'image/avif',
  'image/bmp',
])

/** The type a document is handed to the browser with, to open; null: download it. */
export function openableType(contentType: string | null | undefined): string | null {
  if (!contentType) return null
  const type = contentType.split(';')[0]!.trim().toLowerCase()
  if (type === 'image/jpg') return 'image/jpeg'
  return OPENABLE_TYPES.has(type) ? type : null
}

/**
 * How to open a document given its file link: open the server's link when it is an https address
 * the server does not proxy; otherwise fetch the file with the user's token and decide by its type.
 */
export function documentRoute(link: FileLink | null | undefined): { kind: 'link'; url: string } | { kind: 'fetch' } {
  if (!link || link.proxied || !link.url) return { kind: 'fetch' }
  try {
    const url = new URL(link.url)
    if (url.protocol === 'https:') return { kind: 'link', url: url.href }
  } catch {
    // not an address: fetched instead
  }
  return { kind: 'fetch' }
}

/**
 * What to do with fetched bytes: open them re-wrapped with the openable type (the type the
 * server declared is never trusted as is), or download them as plain bytes.
 */
export function fetchedDocument(
  contentType: string | null | undefined,
): { kind: 'open'; type: string } | { kind: 'download'; type: 'application/octet-stream' } {
  const type = openableType(contentType)
  return type ? { kind: 'open', type } : { kind: 'download', type: 'application/octet-stream' }
}

/** A fetched document's object URL lives this long: long enough for the new window to read it. */
export const OPENED_REVOKE_MS = 60_000

export interface DocumentDeps {
  /** "GET /files/{id}/url". */
  fileLink(fileId: string): Promise<FileLink>
  /** The file's bytes, fetched with the user's token. */
  fetchFile(fileId: string): Promise<Blob>
  /** Opens an address in a new window without a way back to this page. */
  openWindow(url: string): void
  /** Saves an address (an object URL) as a file of that name. */
  saveAs(url: string, name: string): void
  createUrl(blob: Blob): string
  revokeUrl(url: string): void
  setTimer(run: () => void, ms: number): unknown
}

/**
 * Opens a document sent for verification: the server's https link as it is; otherwise the file
 * itself, opened only as a PDF or a raster image of exactly that type, else downloaded.
 * Answers what it did.
 */
export async function openDocument(fileId: string, deps: DocumentDeps): Promise<'link' | 'open' | 'download'> {
  const route = documentRoute(await deps.fileLink(fileId))
  if (route.kind === 'link') {
    deps.openWindow(route.url)
    return 'link'
  }
  const bytes = await deps.fetchFile(fileId)
  const how = fetchedDocument(bytes.type)
  const url = deps.createUrl(new Blob([bytes], { type: how.type }))
  if (how.kind === 'open') {
    deps.openWindow(url)
    deps.setTimer(() => deps.revokeUrl(url), OPENED_REVOKE_MS)
    return 'open'
  }
  deps.saveAs(url, `document-${fileId.replace(/[^A-Za-z0-9_-]/g, '_')}`)
  deps.setTimer(() => deps.revokeUrl(url), DOWNLOAD_REVOKE_MS)
  return 'download'
}

/** The browser's side of `openDocument`. */
export function browserDocumentDeps(): Pick<DocumentDeps, 'openWindow' | 'saveAs' | 'createUrl' | 'revokeUrl' | 'setTimer'> {
  return {
    openWindow: (url) => void window.open(url, '_blank', 'noopener'),
    saveAs: browserSaveLink,
    createUrl: (blob) => URL.createObjectURL(blob),
    revokeUrl: (url) => URL.revokeObjectURL(url),
    setTimer: (run, ms) => setTimeout(run, ms),
  }
}
