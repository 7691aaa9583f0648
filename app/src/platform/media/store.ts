// The device media cache. On the desktop there is no media folder, so the one
// instance is disabled: it holds nothing and only counts its clears.

export const DEFAULT_MEDIA_CAP = 1_073_741_824
export const DISK_RESERVE = 209_715_200

export type ReceiptState = 'pending' | 'sent'

export interface MediaUsage {
  files: number
  bytes: number
}

/** What receipts need of a store. */
export interface ReceiptStore {
  readonly generation: number
  receiptOf(fileId: string): ReceiptState | null | Promise<ReceiptState | null>
  setReceipt(fileId: string, state: ReceiptState): boolean | Promise<boolean>
  pendingReceipts(): string[] | Promise<string[]>
}

/** The index of a store; the desktop's stores nothing. */
export interface MediaIndex {
  get(fileId: string): { uri: string; receipt: ReceiptState | null } | null
}

export const nullIndex: MediaIndex = { get: () => null }

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i
const UPLOAD_TAG = /^[A-Za-z0-9_-]{1,64}$/

function checkFileId(fileId: string): void {
  if (!UUID.test(fileId)) throw new Error('bad_file_id')
}

function checkUploadTag(tag: string): void {
  if (!UPLOAD_TAG.test(tag)) throw new Error('bad_upload_tag')
}

export class MediaStore implements ReceiptStore {
  readonly enabled: boolean
  private gen = 0

  constructor(
    readonly folder: string | null = null,
    private readonly index: MediaIndex = nullIndex,
  ) {
    this.enabled = folder !== null
  }

  get generation(): number {
    return this.gen
  }

  has(fileId: string): boolean {
    return this.enabled && this.index.get(fileId) !== null
  }

  uri(fileId: string): string | null {
    return this.enabled ? (this.index.get(fileId)?.uri ?? null) : null
  }

  async put(fileId: string, _data: Blob | Uint8Array): Promise<boolean> {
    checkFileId(fileId)
    return false
  }

  async stage(uploadTag: string, _data: Blob | Uint8Array): Promise<boolean> {
    checkUploadTag(uploadTag)
    return false
  }

  async adopt(uploadTag: string, fileId: string): Promise<boolean> {
    checkUploadTag(uploadTag)
    checkFileId(fileId)
    return false
  }

  receiptOf(fileId: string): ReceiptState | null {
    return this.enabled ? (this.index.get(fileId)?.receipt ?? null) : null
  }

  setReceipt(_fileId: string, _state: ReceiptState): boolean {
    return false
  }

  pendingReceipts(): string[] {
    return []
  }

  usage(): MediaUsage {
    return { files: 0, bytes: 0 }
  }

  clear(): void {
    this.gen += 1
  }
}

/** The desktop's store: no folder, nothing stored. */
export const mediaStore = new MediaStore(null, nullIndex)
