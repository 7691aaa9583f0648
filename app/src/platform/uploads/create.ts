// The uploads of one signed-in user: the resumable-upload manager, the seal journal, and the two upload
// functions that the outbox's senders use.
import type { Caller } from '@/platform/api/client'
import type { UploadedFile } from '@/platform/api/contract/files'
import { filesResource } from '@/platform/api/resources/files'
import { withDeadline } from '@/shared/lib/deadline'
import { localJsonStore, type KeyValueStorage } from '@/shared/lib/local-store'
import { sealJournalKey, uploadJournalKey } from '@/shared/lib/storage-keys'
import { PhoneOnlyMediaError } from '@/platform/media/errors'
import type { MediaRef } from '@/platform/mls/payload'
import type { OutboxFile } from '@/platform/outbox/items'
import { DIRECT_UPLOAD_MIN_BYTES } from './constants'
import { DirectUploadUnavailable } from './errors'
import { SealJournal, UploadJournal, type UploadJournalEntry } from './journal'
import { UploadManager, type UploadManagerOptions, type UploadTransport } from './manager'
import { Pace } from './pace'
import { openSource } from './source'
import { xhrTransport } from './transport'

export interface Uploads {
  manager: UploadManager
  seals: SealJournal
  uploadFile(clientId: string, file: OutboxFile, blob?: Blob | null): Promise<UploadedFile>
  uploadSealed(clientId: string, file: OutboxFile): Promise<MediaRef>
}

export interface UploadsOptions {
  lowData?: boolean
  /** Media sealing; the desktop has none. */
  crypto?: unknown
  storage?: () => KeyValueStorage
  transport?: UploadTransport
  fetch?: typeof fetch
  manager?: UploadManagerOptions
}

export function createUploads(api: Pick<Caller, 'call' | 'postFile'>, userId: string, options: UploadsOptions = {}): Uploads {
  const journal = new UploadJournal(localJsonStore<UploadJournalEntry[]>(uploadJournalKey(userId), options.storage))
  const seals = new SealJournal(localJsonStore<Record<string, unknown>>(sealJournalKey(userId), options.storage))
  const manager = new UploadManager(api, options.transport ?? xhrTransport, journal, {
    ...(options.lowData ? { maxConcurrency: 2 } : {}),
    ...options.manager,
  })
  const pace = new Pace()
  const files = filesResource(api)

  /** The simple upload: one form post, bounded by the time its size may take. */
  const simple = (file: OutboxFile, blob: Blob | null | undefined) =>
    withDeadline(pace.timeoutFor(blob?.size ?? 0), (signal) =>
      files.upload({ uri: file.uri, name: file.name, mime: file.mime, blob: blob ?? null }, file.kind, file.extra, { signal }),
    )

  const uploadFile = async (clientId: string, file: OutboxFile, blob?: Blob | null): Promise<UploadedFile> => {
    if (file.kind === 'file') {
      await journal.load()
      const entry = journal.get(clientId)
      const source = await openSource({ uri: file.uri, blob: blob ?? null }, options.fetch)
      try {
        if (entry || source.size >= DIRECT_UPLOAD_MIN_BYTES) {
          return await manager.upload(clientId, { source, name: file.name, mime: file.mime })
        }
      } catch (err) {
        if (!(err instanceof DirectUploadUnavailable)) throw err
      } finally {
        source.close()
      }
    }
    return simple(file, blob)
  }

  const uploadSealed = async (): Promise<MediaRef> => {
    throw new PhoneOnlyMediaError()
  }

  return { manager, seals, uploadFile, uploadSealed }
}
