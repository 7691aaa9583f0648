// Resumable uploads of large files: opening one, the addresses to put its parts to, completing it into
// a stored file, and dropping an unfinished one.
import { answerOf, any, arrayOf, int, num, object, str, where, type Check } from '@/platform/api/check'
import type { CallOptions, Caller } from '@/platform/api/client'
import type { PartUrlsAnswer, UploadOpenAnswer, UploadedFile } from '@/platform/api/contract/files'
import { path } from '@/platform/api/paths'
import { uploadedFile } from './files'

const opened = answerOf(
  'POST /uploads',
  object<UploadOpenAnswer>({
    uploadId: where(str, (s) => s !== '', 'a text that is not empty'),
    partSize: where(int, (n) => n > 0, 'a size above 0'),
    partCount: int,
    expiresAt: where(str, (s) => !Number.isNaN(Date.parse(s)), 'a time'),
  }),
)
// The part addresses are read one by one by the uploader: one it cannot read is asked for again.
const partUrls = answerOf(
  'POST /uploads/{id}/parts',
  object<PartUrlsAnswer>({ expiresInSec: num, parts: arrayOf(any) as Check<PartUrlsAnswer['parts']> }),
)
const completed = answerOf('POST /uploads/{id}/complete', uploadedFile)

export function uploadsResource(c: Pick<Caller, 'call'>) {
  return {
    /** Opens an upload of `size` bytes; refused 404 or 415 where the server takes no resumable uploads. */
    open: async (file: { size: number; mime: string; name: string }, options: CallOptions = {}): Promise<UploadOpenAnswer> =>
      opened(await c.call('POST', '/uploads', { size: file.size, mime: file.mime, name: file.name }, options)),
    /** Addresses to put the numbered parts to, each good for `expiresInSec`. */
    partUrls: async (uploadId: string, parts: number[], options: CallOptions = {}): Promise<PartUrlsAnswer> =>
      partUrls(await c.call('POST', path`/uploads/${uploadId}/parts`, { parts }, options)),
    /** The stored file, once every part is there (else refused with the missing parts). */
    complete: async (uploadId: string, options: CallOptions = {}): Promise<UploadedFile> =>
      completed(await c.call('POST', path`/uploads/${uploadId}/complete`, undefined, options)),
    abort: async (uploadId: string, options: CallOptions = {}): Promise<void> => {
      await c.call('DELETE', path`/uploads/${uploadId}`, undefined, options)
    },
  }
}
export type UploadsResource = ReturnType<typeof uploadsResource>
