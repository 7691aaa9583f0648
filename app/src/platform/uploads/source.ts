// Where the bytes of a file to upload come from on the desktop: the picked file's in-memory data, or
// the data behind an address the page can read. The desktop keeps no local copies of sent files.
import { FileLostError } from '@/platform/api/client'
import type { UploadSource } from './manager'

/**
 * The blob when given, else the data fetched from the address. An address the page cannot read (a
 * "blob:" address of an earlier page, a plain path) is a lost file: it is never sent as something else.
 */
export async function openSource(input: { uri: string; blob?: Blob | null }, fetcher: typeof fetch = fetch): Promise<UploadSource> {
  let blob = input.blob ?? null
  if (!blob) {
    if (!/^[a-z][a-z0-9+.-]*:/i.test(input.uri ?? '')) throw new FileLostError()
    try {
      const res = await fetcher(input.uri)
      if (!res.ok) throw new FileLostError()
      blob = await res.blob()
    } catch {
      throw new FileLostError()
    }
  }
  const data = blob
  return {
    size: data.size,
    read: async (start, end) => new Uint8Array(await data.slice(start, end).arrayBuffer()),
    slice: (start, end) => data.slice(start, end),
    close: () => {},
  }
}
