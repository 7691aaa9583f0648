import type { Caller, Loose } from './client'
import type { PartUrlsAnswer, UploadedFile, UploadOpenAnswer, UploadOpenBody } from './contract'
import { path } from './paths'

/** File links and the resumable uploads; the simple upload is the client's `upload`. */
export function filesApi(c: Caller) {
  return {
    startUpload: (body: UploadOpenBody) => c.call<UploadOpenAnswer>('POST', '/uploads', body),
    uploadPartUrls: (id: string, parts: number[]) => c.call<PartUrlsAnswer>('POST', path`/uploads/${id}/parts`, { parts }),
    completeUpload: (id: string) => c.call<UploadedFile>('POST', path`/uploads/${id}/complete`),
    abortUpload: (id: string) => c.call<Loose>('DELETE', path`/uploads/${id}`),
  }
}
export type FilesApi = ReturnType<typeof filesApi>
