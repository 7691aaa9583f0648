// The file that a server's state is saved in across runs (DATA_FILE), and the folder beside it (the
// file's name without ".json", plus ".d"): "blobs/" holds long byte strings by their SHA-256,
// "files/" the bytes of stored files by their id, and other folders belong to whoever asks for them
// (the demo phone's home). The JSON is written whole each time, atomically: a temporary file is
// written and flushed to the disk, then renamed over the old one, so a stop at any moment leaves the
// old state or the new one, never a mix. Blobs and files are written the same way before the JSON
// that names them. A file that cannot be read is set aside (renamed, with its folder) and said so on
// one line: it is never dropped silently, and the server starts afresh.
import { closeSync, existsSync, fsyncSync, mkdirSync, openSync, readdirSync, readFileSync, renameSync, rmSync, writeSync } from 'node:fs'
import path from 'node:path'
import { blobName, decodeGraph, encodeGraph, StateCodecError, type BlobStore, type Constructor } from './state-codec.ts'

/** What the file says it is, and the version of its layout; any other is set aside, not guessed at. */
export const STATE_FORMAT = 'vesket-testserver-state'
export const STATE_VERSION = 1

/** Saves follow a change by this much: a burst of requests is written once. */
export const SAVE_DELAY_MS = 500

/** Writes `bytes` to `file` through a temporary file that is flushed and renamed into place. */
function writeAtomically(file: string, bytes: Buffer | string): void {
  const temp = `${file}.tmp-${process.pid}`
  const fd = openSync(temp, 'w', 0o600)
  try {
    const data = typeof bytes === 'string' ? Buffer.from(bytes) : bytes
    for (let done = 0; done < data.length;) done += writeSync(fd, data, done, data.length - done)
    fsyncSync(fd)
  } finally {
    closeSync(fd)
  }
  renameSync(temp, file)
}

/** Flushes a folder's entries (a rename into it) to the disk. */
function syncFolder(folder: string): void {
  const fd = openSync(folder, 'r')
  try {
    fsyncSync(fd)
  } finally {
    closeSync(fd)
  }
}

const stamp = () => new Date().toISOString().replace(/[:.]/g, '-')

export class StateFile {
  /** The folder beside the file. */
  readonly folder: string
  private readonly blobs: string
  private readonly files: string
  private timer: NodeJS.Timeout | null = null
  private lastError = ''
  /** Names in "blobs/" and "files/" that are known to be on the disk. */
  private readonly written = { blobs: new Set<string>(), files: new Set<string>() }
  /** Answers what to save; set once the server is up. */
  snapshot: (() => { root: unknown; files: FileToSave[] }) | null = null

  constructor(
    readonly file: string,
    private readonly classes: readonly Constructor[],
    private readonly print: (line: string) => void,
  ) {
    this.file = path.resolve(file)
    this.folder = this.file.replace(/\.json$/, '') + '.d'
    this.blobs = path.join(this.folder, 'blobs')
    this.files = path.join(this.folder, 'files')
  }

  /** A folder of its own inside the state's folder, made when missing. */
  subfolder(name: string): string {
    const dir = path.join(this.folder, name)
    mkdirSync(dir, { recursive: true, mode: 0o700 })
    return dir
  }

  /** Forgets the saved state: the file and its folder are removed. */
  discard(): void {
    rmSync(this.file, { force: true })
    rmSync(this.folder, { recursive: true, force: true })
  }

  /**
   * The saved state as the codec reads it back, or null when there is none (a folder left without its
   * file is removed) or it cannot be read (then it is set aside). Stored files come back as a list of
   * their records with a reader of their bytes each.
   */
  load(): { root: unknown; files: SavedFile[] } | null {
    if (!existsSync(this.file)) {
      rmSync(this.folder, { recursive: true, force: true })
      return null
    }
    try {
      let text: unknown
      try {
        text = JSON.parse(readFileSync(this.file, 'utf8'))
      } catch (err) {
        throw new StateCodecError(`not JSON (${(err as Error).message})`)
      }
      const doc = text as { format?: unknown; version?: unknown; state?: unknown; files?: unknown }
      if (typeof doc !== 'object' || doc === null || doc.format !== STATE_FORMAT) throw new StateCodecError('not a saved test server state')
      if (doc.version !== STATE_VERSION) throw new StateCodecError(`version ${JSON.stringify(doc.version)}, not ${STATE_VERSION}`)
      const root = decodeGraph(doc.state, this.blobStore())
      const files = Array.isArray(doc.files) ? doc.files.map((f) => this.savedFile(f)) : []
      return { root, files }
    } catch (err) {
      this.setAside(err instanceof Error ? err.message : String(err))
      return null
    }
  }

  /** Renames the file (and its folder) out of the way, saying so. */
  setAside(reason: string): void {
    const suffix = `.unreadable-${stamp()}`
    const aside = this.file + suffix
    renameSync(this.file, aside)
    if (existsSync(this.folder)) renameSync(this.folder, this.folder + suffix)
    this.written.blobs.clear()
    this.written.files.clear()
    this.print(`saved state: ${this.file} could not be read (${reason}); set aside as ${aside}; starting afresh`)
  }

  /** Notes that the state changed: it is saved a little later, once for a burst of changes. */
  changed(): void {
    if (this.timer || !this.snapshot) return
    this.timer = setTimeout(() => {
      this.timer = null
      this.save()
    }, SAVE_DELAY_MS)
    this.timer.unref()
  }

  /** Saves now (a change waiting for its save is saved with it). */
  flush(): void {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    this.save()
  }

  /** Writes the state; a failure is said once (until it changes) and the server goes on. */
  save(): boolean {
    if (!this.snapshot) return false
    try {
      const { root, files } = this.snapshot()
      mkdirSync(this.folder, { recursive: true, mode: 0o700 })
      const blobsUsed = new Set<string>()
      const state = encodeGraph(root, this.blobStore(blobsUsed), this.classes)
      const filesUsed = new Set<string>()
      const records = files.map((f) => {
        this.writeFileOnce(f.record.id, f.bytes)
        filesUsed.add(f.record.id)
        return f.record
      })
      const doc = { format: STATE_FORMAT, version: STATE_VERSION, savedAt: new Date().toISOString(), files: records, state }
      writeAtomically(this.file, JSON.stringify(doc))
      syncFolder(path.dirname(this.file))
      // What the file on the disk no longer names goes.
      this.sweep(this.blobs, blobsUsed, this.written.blobs)
      this.sweep(this.files, filesUsed, this.written.files)
      this.lastError = ''
      return true
    } catch (err) {
      const text = err instanceof Error ? err.message : String(err)
      if (text !== this.lastError) this.print(`saved state: could not write ${this.file}: ${text}`)
      this.lastError = text
      return false
    }
  }

  private sweep(folder: string, used: Set<string>, written: Set<string>): void {
    if (!existsSync(folder)) return
    for (const name of readdirSync(folder)) {
      if (used.has(name)) continue
      rmSync(path.join(folder, name), { force: true })
      written.delete(name)
    }
  }

  private blobStore(used?: Set<string>): BlobStore {
    return {
      put: (bytes) => {
        const name = blobName(bytes)
        used?.add(name)
        if (!this.written.blobs.has(name)) {
          mkdirSync(this.blobs, { recursive: true, mode: 0o700 })
          const file = path.join(this.blobs, name)
          if (!existsSync(file)) writeAtomically(file, bytes)
          this.written.blobs.add(name)
        }
        return name
      },
      get: (name) => {
        if (!/^[0-9a-f]{64}$/.test(name)) throw new StateCodecError(`a blob named ${JSON.stringify(name)}`)
        const file = path.join(this.blobs, name)
        if (!existsSync(file)) throw new StateCodecError(`blob ${name} is missing`)
        const bytes = readFileSync(file)
        if (blobName(bytes) !== name) throw new StateCodecError(`blob ${name} is damaged`)
        this.written.blobs.add(name)
        return bytes
      },
    }
  }

  private writeFileOnce(id: string, bytes: () => Buffer): void {
    if (this.written.files.has(id)) return
    mkdirSync(this.files, { recursive: true, mode: 0o700 })
    const file = path.join(this.files, id)
    if (!existsSync(file)) writeAtomically(file, bytes())
    this.written.files.add(id)
  }

  private savedFile(value: unknown): SavedFile {
    const record = value as FileRecord
    const ok =
      typeof record === 'object' &&
      record !== null &&
      typeof record.id === 'string' &&
      /^[A-Za-z0-9-]{1,64}$/.test(record.id) &&
      Number.isSafeInteger(record.size) &&
      ['ownerId', 'kind', 'name', 'mime'].every((k) => typeof record[k as keyof FileRecord] === 'string') &&
      typeof record.extra === 'object' &&
      record.extra !== null &&
      typeof record.expired === 'boolean'
    if (!ok) throw new StateCodecError(`a stored file's record ${JSON.stringify(value)?.slice(0, 200)}`)
    const file = path.join(this.files, record.id)
    if (!existsSync(file)) throw new StateCodecError(`the bytes of file ${record.id} are missing`)
    this.written.files.add(record.id)
    return { record, load: () => readFileSync(file) }
  }
}

/** A stored file's description, as the saved state lists it. */
export interface FileRecord {
  id: string
  ownerId: string
  kind: string
  name: string
  mime: string
  size: number
  extra: Record<string, unknown>
  expired: boolean
}

export interface FileToSave {
  record: FileRecord
  /** The bytes, asked for only the first time the file is saved. */
  bytes: () => Buffer
}

export interface SavedFile {
  record: FileRecord
  load: () => Buffer
}
