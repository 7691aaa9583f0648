// Opening the documents that spaces and channels send for verification. They are files from
// anyone, so the console opens only what the browser shows without running it: a PDF or a raster
// image, handed over as a file of exactly that type. Anything else (HTML, SVG, scripts, unknown
// types) is downloaded, never opened in the app's origin. A link the server gives is opened only
// when it is https.
import type { FileLink } from '@/api/contract'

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
