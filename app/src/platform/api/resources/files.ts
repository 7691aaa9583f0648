// Stored files: the simple upload of a file in one form post, and telling the server that a file
// arrived on this device (so that it may drop its copy once every recipient has it).
import { answerOf, num, object, str, where, type Check } from '@/platform/api/check'
import type { CallOptions, Caller, FileInput, FormFields } from '@/platform/api/client'
import type { UploadedFile } from '@/platform/api/contract/files'
import { path } from '@/platform/api/paths'

/** A stored file as the server answers an upload: the page sends its id on in a message. */
export const uploadedFile: Check<UploadedFile> = object<UploadedFile>({
  fileId: where(str, (s) => s !== '', 'a text that is not empty'),
  kind: str as Check<UploadedFile['kind']>,
  name: str,
  mime: str,
  size: num,
})
const posted = answerOf('POST /files', uploadedFile)

export function filesResource(c: Pick<Caller, 'call' | 'postFile'>) {
  return {
    /** Uploads a file as one form part of `kind`, with `extra` form fields. */
    upload: async (file: FileInput, kind: string, extra?: FormFields, options: CallOptions = {}): Promise<UploadedFile> =>
      posted(await c.postFile('/files', file, kind, extra, options)),
    /** The server answers 404 for a file it no longer holds. */
    received: async (fileId: string): Promise<void> => {
      await c.call('POST', path`/files/${fileId}/received`)
    },
  }
}
export type FilesResource = ReturnType<typeof filesResource>
