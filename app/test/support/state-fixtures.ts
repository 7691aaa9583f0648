// Test code only: the app state over the real test server with a fake clock, in-memory storage and
// keychain. The outbox, its senders and the uploads are the ones the page ships (the uploads' part
// transfers go over fetch, as node has no XMLHttpRequest); the engine is a recording stand-in.
import { TestClient } from '../../../testserver/src/test-client.ts'
import { connectRealtime } from '@/platform/api/realtime'
import type { Message } from '@/platform/api/contract/messages'
import type { ServerEvent } from '@/platform/api/contract/realtime'
import { after, afterEach, before } from 'node:test'
import { startHarness, type Harness } from '../../../testserver/src/testing'
import type { ChatEngine, ChatEntryLike, CreateUploads, StartMls, UploadsLike } from '@/state/engine-and-uploads'
import type { PageStorage, SecureStore } from '@/state/persistence'
import { AppStore, type AppDeps, type Clock, type Connect } from '@/state/store'
import { uploadsOf } from '@/state/page-deps'
import { fetchTransport } from '@/platform/uploads/testing'

/** Lets pending promise callbacks and I/O callbacks run. */
export const settle = async (rounds = 3) => {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r))
}

/**
 * The hooks of a file of app-state tests over one test server: it starts before the file's tests (and
 * is handed to `started`) and closes after them; after each test the rigs it put in `rigs` are
 * disposed and the fault rules it set are dropped.
 */
export function serverSuite(rigs: Rig[], started: (h: Harness) => void): void {
  let h: Harness | undefined
  before(async () => {
    h = await startHarness()
    started(h)
  })
  after(async () => {
    await h?.close()
  })
  afterEach(async () => {
    for (const r of rigs.splice(0)) r.store.dispose()
    await h!.control('DELETE', 'net/rules')
  })
}

export class FakeClock implements Clock {
  t = 1_000_000
  private timers: { at: number; fn: () => void; id: number }[] = []
  private next = 1
  now = () => this.t
  setTimeout = (fn: () => void, ms: number) => {
    const id = this.next++
    this.timers.push({ at: this.t + ms, fn, id })
    return id
  }
  clearTimeout = (id: unknown) => {
    this.timers = this.timers.filter((t) => t.id !== id)
  }
  /** Moves time forward, running each timer that falls due in order, with promises settled between. */
  async advance(ms: number): Promise<void> {
    const end = this.t + ms
    for (;;) {
      await settle()
      const due = this.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0]
      if (!due) break
      this.timers = this.timers.filter((t) => t !== due)
      this.t = due.at
      due.fn()
    }
    this.t = end
    await settle()
  }
  get pending(): number {
    return this.timers.length
  }
}

export class MemoryStorage implements PageStorage {
  readonly items = new Map<string, string>()
  /** Every key written, in order. */
  readonly writes: string[] = []
  failWrites: ((key: string) => boolean) | null = null
  /** Characters (keys and values) the storage holds at most, as a webview's quota; none when null. */
  quota: number | null = null
  getItem(key: string) {
    return this.items.get(key) ?? null
  }
  /** Characters held now. */
  used(): number {
    let n = 0
    for (const [k, v] of this.items) n += k.length + v.length
    return n
  }
  setItem(key: string, value: string) {
    if (this.failWrites?.(key)) throw new Error('quota exceeded')
    if (
      this.quota !== null &&
      this.used() - (this.items.get(key)?.length ?? 0) + (this.items.has(key) ? 0 : key.length) + value.length > this.quota
    ) {
      throw Object.assign(new Error('the quota has been exceeded'), { name: 'QuotaExceededError', code: 22 })
    }
    this.writes.push(key)
    this.items.set(key, value)
  }
  removeItem(key: string) {
    this.items.delete(key)
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null
  }
  get length() {
    return this.items.size
  }
  keys(): string[] {
    return [...this.items.keys()].sort()
  }
}

export class MemoryKeychain implements SecureStore {
  readonly items = new Map<string, string>()
  failGet: unknown = null
  failSet: unknown = null
  get = async (key: string) => {
    if (this.failGet) throw this.failGet
    return this.items.get(key) ?? null
  }
  set = async (key: string, value: string) => {
    if (this.failSet) throw this.failSet
    this.items.set(key, value)
  }
  del = async (key: string) => {
    this.items.delete(key)
  }
}

/** A gate on the API's fetch: answers of matching requests are held until released. */
export class FetchGate {
  private held: { match: (method: string, path: string) => boolean; waiting: (() => void)[]; open: boolean }[] = []
  hold(method: string, path: string | RegExp) {
    const rule = {
      match: (m: string, p: string) => m === method && (typeof path === 'string' ? p === path : path.test(p)),
      waiting: [] as (() => void)[],
      open: false,
    }
    this.held.push(rule)
    return {
      /** How many answers are being held. */
      count: () => rule.waiting.length,
      release: () => {
        rule.open = true
        this.held = this.held.filter((r) => r !== rule)
        for (const go of rule.waiting.splice(0)) go()
      },
    }
  }
  wrap(inner: typeof fetch): typeof fetch {
    return (async (input: RequestInfo | URL, init?: RequestInit) => {
      const res = await inner(input, init)
      const url = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url)
      const rule = this.held.find((r) => r.match(init?.method ?? 'GET', url.pathname))
      if (rule && !rule.open) await new Promise<void>((go) => rule.waiting.push(go))
      return res
    }) as typeof fetch
  }
}

/** The page's uploads of one user, with every call of theirs that the state makes written down. */
export interface RecordedUploads extends UploadsLike {
  readonly calls: string[]
  readonly storage: PageStorage
}

function recorded(inner: UploadsLike, storage: PageStorage): RecordedUploads {
  const calls: string[] = []
  const note =
    <A extends unknown[], R>(name: string, fn: (...args: A) => R, show: (...args: A) => string = (...a) => a.join(',')) =>
    (...args: A): R => {
      calls.push(`${name} ${show(...args)}`.trimEnd())
      return fn(...args)
    }
  return {
    calls,
    storage,
    manager: {
      cancel: note('cancel', (k: string) => inner.manager.cancel(k)),
      forget: note('forget', (k: string) => inner.manager.forget(k)),
      retainOnly: note('retainOnly', (keys: string[]) => inner.manager.retainOnly(keys)),
      cancelAll: note('cancelAll', () => inner.manager.cancelAll()),
      subscribe: (l) => inner.manager.subscribe(l),
    },
    seals: {
      load: note('seals.load', () => inner.seals.load()),
      peek: (k) => inner.seals.peek(k),
      remove: note('seals.remove', (k: string) => inner.seals.remove(k)),
      retainOnly: note('seals.retainOnly', (keys: string[]) => inner.seals.retainOnly(keys)),
    },
    uploadFile: note(
      'upload',
      (id: string, file, blob?: Blob) => inner.uploadFile(id, file, blob),
      (id, _file, blob) => `${id} ${blob ? `blob ${blob.size}` : 'no blob'}`,
    ),
    uploadSealed: (id, file) => inner.uploadSealed(id, file),
  }
}

/** The MLS engine's members that the state uses, recording what it was asked. */
export class FakeEngine implements ChatEngine {
  readonly deviceId: string
  released = 0
  readonly device = { release: () => void this.released++ }
  readonly synced: string[] = []
  readonly refreshed: string[] = []
  readonly sending = new Set<string>()
  readonly ownSealed = new Map<string, number>()
  readonly listeners = new Set<(chatId: string) => void>()
  /** What `send`, `sendSticker` and `sendMedia` do; refuse as unused unless a test says otherwise. */
  sender: (chatId: string, clientId: string, signal?: AbortSignal) => Promise<Message> = async () => {
    throw new Error('not used')
  }
  readonly sends: string[] = []
  through = 0
  delay = 0
  entries: ChatEntryLike[] = []
  constructor(deviceId = 'device-1') {
    this.deviceId = deviceId
  }
  subscribe(listener: (chatId: string) => void) {
    this.listeners.add(listener)
    return () => void this.listeners.delete(listener)
  }
  changed(chatId: string) {
    for (const l of this.listeners) l(chatId)
  }
  sync = async (chatId: string) => void this.synced.push(chatId)
  refresh = async (chatId: string) => void this.refreshed.push(chatId)
  readThrough = async () => this.through
  receiptDelayMs = () => this.delay
  history = async () => this.entries
  /** Senders of applied messages by "chatId:seq"; `senderOf` answers once `senderHold` has settled. */
  readonly senders = new Map<string, string | null>()
  senderHold: Promise<void> = Promise.resolve()
  senderOf = async (chatId: string, seq: number) => {
    await this.senderHold
    return this.senders.get(`${chatId}:${seq}`)
  }
  send = (chatId: string, _text: string, clientId: string, signal?: AbortSignal): Promise<Message> => {
    this.sends.push(clientId)
    return this.sender(chatId, clientId, signal)
  }
  sendSticker = (chatId: string, _sticker: unknown, clientId: string, signal?: AbortSignal) => this.send(chatId, '', clientId, signal)
  sendMedia = (chatId: string, _media: unknown, clientId: string, _caption?: string, signal?: AbortSignal) =>
    this.send(chatId, '', clientId, signal)
}

export interface Rig {
  store: AppStore
  api: TestClient
  clock: FakeClock
  storage: MemoryStorage
  keychain: MemoryKeychain
  gate: FetchGate
  order: string[]
  uploads: RecordedUploads[]
  wiped: (ChatEngine | null)[]
  /** Whether the page is visible; `setVisible` changes it and, when it becomes visible, tells the state. */
  foreground: { value: boolean }
  setVisible(visible: boolean): void
  /** The `startMls` the state calls; replace `mlsStart` to change what it answers. */
  mlsStart: StartMls
  deps: AppDeps
}

export interface RigOptions {
  connect?: Connect
  /** Frames seen by the state's listeners, in order. */
  frames?: ServerEvent[]
}

/** An app state against the harness's server; nothing is started until `restore` or `signIn`. */
export function rig(h: Harness, options: RigOptions = {}): Rig {
  const clock = new FakeClock()
  const storage = new MemoryStorage()
  const keychain = new MemoryKeychain()
  const gate = new FetchGate()
  const api = new TestClient(null, { baseUrl: h.origin, fetch: gate.wrap(h.fetch) })
  const order: string[] = []
  const uploads: RecordedUploads[] = []
  const wiped: (ChatEngine | null)[] = []
  const foreground = { value: true }
  const shown = new Set<() => void>()
  let ids = 0
  const r: Rig = {
    store: null as unknown as AppStore,
    api,
    clock,
    storage,
    keychain,
    gate,
    order,
    uploads,
    wiped,
    foreground,
    setVisible: (visible) => {
      const becomes = visible && !foreground.value
      foreground.value = visible
      if (becomes) for (const listener of [...shown]) listener()
    },
    mlsStart: async () => null,
    deps: null as unknown as AppDeps,
  }
  const pageUploads = uploadsOf({ transport: fetchTransport(h.fetch), fetch: h.fetch, manager: { retryDelayMs: 1 } })
  const createUploads: CreateUploads = (uploadApi, userId, opts) => {
    order.push('uploads')
    const u = recorded(pageUploads(uploadApi, userId, opts), opts.storage)
    uploads.push(u)
    return u
  }
  r.deps = {
    api,
    storage,
    secure: keychain,
    clock,
    random: () => 0.5,
    connect:
      options.connect ??
      ((token, onEvent, onOnline, onEnded) => {
        order.push('connect')
        return connectRealtime(
          token,
          (e) => {
            options.frames?.push(e)
            onEvent(e)
          },
          onOnline,
          onEnded,
          { url: h.origin.replace(/^http/, 'ws') + '/ws', WebSocket: h.WebSocket as never },
        )
      }),
    startMls: (...args) => {
      order.push('startMls')
      return r.mlsStart(...args)
    },
    wipeMls: async (engine) => {
      wiped.push(engine)
    },
    newClientId: () => `c${++ids}`,
    createUploads,
    createImportedHistory: () => ({ imported: true }),
    sendPendingReceipts: async () => {
      order.push('receipts')
    },
    isForeground: () => foreground.value,
    onForeground: (listener) => {
      shown.add(listener)
      return () => shown.delete(listener)
    },
  }
  r.store = new AppStore(r.deps)
  return r
}
