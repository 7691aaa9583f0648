// A few string values that must survive the program being killed right after they were written. The
// page's local storage reaches the disk only some time after a write (the web engine batches it), so
// a value written just before a kill can vanish. An IndexedDB transaction's "complete" comes only after
// the engine's database has taken the write, so a value whose `put` has settled is on disk.

/** Values by key that are on disk once `put` or `delete` settles. */
export interface DurableStore {
  get(key: string): Promise<string | null>
  put(key: string, value: string): Promise<void>
  delete(key: string): Promise<void>
}

const DB_NAME = 'vesket-durable'
const STORE = 'entries'

/** The IndexedDB of the page behind `DurableStore`; null where the page has none. */
export function indexedDbStore(name: string = DB_NAME): DurableStore | null {
  const factory = (globalThis as { indexedDB?: IDBFactory }).indexedDB
  if (!factory) return null
  let opening: Promise<IDBDatabase> | null = null
  const db = (): Promise<IDBDatabase> => {
    opening ??= new Promise<IDBDatabase>((resolve, reject) => {
      const request = factory.open(name, 1)
      request.onupgradeneeded = () => {
        if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE)
      }
      request.onsuccess = () => {
        const opened = request.result
        // Another page asking for a newer version, or the engine closing it: open afresh next time.
        opened.onversionchange = () => opened.close()
        opened.onclose = () => {
          opening = null
        }
        resolve(opened)
      }
      request.onerror = () => reject(request.error ?? new Error('the durable store could not be opened'))
      request.onblocked = () => reject(new Error('the durable store is blocked'))
    })
    const current = opening
    // A failed open is tried again by the next call.
    current.catch(() => {
      if (opening === current) opening = null
    })
    return current
  }
  const run = async <T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> => {
    const opened = await db()
    return new Promise<T>((resolve, reject) => {
      // "strict": the engine reports completion only once the write is flushed to its database file.
      const tx = opened.transaction(STORE, mode, { durability: 'strict' })
      const request = work(tx.objectStore(STORE))
      tx.oncomplete = () => resolve(request.result)
      tx.onerror = () => reject(tx.error ?? request.error ?? new Error('the durable store failed'))
      tx.onabort = () => reject(tx.error ?? new Error('the durable store write was aborted'))
    })
  }
  return {
    async get(key) {
      const value = await run('readonly', (store) => store.get(key) as IDBRequest<unknown>)
      return typeof value === 'string' ? value : null
    },
    async put(key, value) {
      await run('readwrite', (store) => store.put(value, key))
    },
    async delete(key) {
      await run('readwrite', (store) => store.delete(key))
    },
  }
}

/** A `DurableStore` in memory, for tests and stand-ins. */
export class MemoryDurableStore implements DurableStore {
  readonly map = new Map<string, string>()
  /** When set, every put and delete fails with it. */
  failure: Error | null = null
  async get(key: string): Promise<string | null> {
    return this.map.get(key) ?? null
  }
  async put(key: string, value: string): Promise<void> {
    if (this.failure) throw this.failure
    this.map.set(key, value)
  }
  async delete(key: string): Promise<void> {
    if (this.failure) throw this.failure
    this.map.delete(key)
  }
}
