// Test code only: the app state over the real test server with a fake clock, in-memory storage and
// keychain, and stand-ins for the outbox, uploads and engine that behave as their own modules do.
import { Api } from '../../src/api/api'
import { connectRealtime } from '../../src/api/realtime'
import type { ServerEvent } from '../../src/api/contract'
import type { Harness } from '../../../testserver/src/testing'
import type {
  ChatEngine,
  ChatEntryLike,
  CreateOutbox,
  CreateUploads,
  NewOutboxItem,
  OutboxFile,
  OutboxItem,
  OutboxLike,
  OutboxStore,
  SendOutboxItem,
  SendResult,
  StartMls,
  UploadsLike,
} from '../../src/state/parts'
import type { PageStorage, SecureStore } from '../../src/state/persistence'
import { AppStore, type AppDeps, type Clock, type Connect } from '../../src/state/store'

/** Lets pending promise callbacks and I/O callbacks run. */
export const settle = async (rounds = 3) => {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r))
}

/** Waits (in real time) until `cond` holds; fails naming `what` after twenty seconds. */
export async function waitFor(cond: () => boolean | Promise<boolean>, what: string, ms = 20_000): Promise<void> {
  const end = Date.now() + ms
  while (!(await cond())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 5))
  }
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
  getItem(key: string) {
    return this.items.get(key) ?? null
  }
  setItem(key: string, value: string) {
    if (this.failWrites?.(key)) throw new Error('quota exceeded')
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

/** The outbox as its module behaves: one flush at a time, oldest first, head-of-line back-off. */
export class TestOutbox implements OutboxLike {
  items: OutboxItem[] = []
  private listeners = new Set<(items: OutboxItem[]) => void>()
  private flushing = false
  constructor(
    private readonly store: OutboxStore,
    private readonly sender: (item: OutboxItem) => Promise<SendResult>,
    private readonly onSent: (item: OutboxItem, value: unknown) => void,
    private readonly now: () => number,
  ) {}
  async init() {
    try {
      this.items = (await this.store.load()) ?? []
    } catch {
      this.items = []
    }
    this.notify()
  }
  list() {
    return this.items
  }
  subscribe(listener: (items: OutboxItem[]) => void) {
    this.listeners.add(listener)
    return () => void this.listeners.delete(listener)
  }
  private notify() {
    for (const l of this.listeners) l(this.items)
  }
  private async save() {
    this.notify()
    try {
      await this.store.save(this.items)
    } catch {
      // ignored
    }
  }
  async add(item: NewOutboxItem) {
    this.items = [...this.items, { createdAt: this.now(), ...item, tries: 0, nextAt: 0 }]
    await this.save()
    await this.flush()
  }
  async retry(clientId: string) {
    this.items = this.items.map((i) => (i.clientId === clientId ? { ...i, failed: undefined, nextAt: 0 } : i))
    await this.save()
    await this.flush()
  }
  async drop(clientId: string) {
    this.items = this.items.filter((i) => i.clientId !== clientId)
    await this.save()
  }
  async wake() {
    this.items = this.items.map((i) => (i.failed ? i : { ...i, nextAt: 0 }))
    await this.flush()
  }
  nextDue() {
    const due = this.items.filter((i) => !i.failed).map((i) => i.nextAt)
    return due.length ? Math.min(...due) : null
  }
  flushes = 0
  async flush() {
    if (this.flushing) return
    this.flushing = true
    this.flushes++
    try {
      for (;;) {
        const item = this.items.find((i) => !i.failed)
        if (!item || item.nextAt > this.now()) return
        const result = await this.sender(item).catch(
          (err: unknown): SendResult => ({ ok: false, retry: true, error: String(err) }),
        )
        if (result.ok) {
          this.items = this.items.filter((i) => i.clientId !== item.clientId)
          await this.save()
          this.onSent(item, result.value)
        } else if (result.retry) {
          this.items = this.items.map((i) =>
            i.clientId === item.clientId ? { ...i, tries: i.tries + 1, nextAt: this.now() + 1000 } : i,
          )
          await this.save()
          return
        } else {
          this.items = this.items.map((i) => (i.clientId === item.clientId ? { ...i, failed: result.error } : i))
          await this.save()
        }
      }
    } finally {
      this.flushing = false
    }
  }
}

/** Plain chats only: every item goes through the state's plain send. */
export const plainSend: SendOutboxItem = (item, hooks) =>
  hooks.sendPlain(item).then(
    (value): SendResult => ({ ok: true, value }),
    (err: unknown): SendResult => ({ ok: false, retry: true, error: String(err) }),
  )

/** Uploads that journal into the storage they are given, as the real journals do. */
export class TestUploads implements UploadsLike {
  readonly progress = new Set<(key: string, fraction: number | null) => void>()
  readonly calls: string[] = []
  constructor(
    readonly api: Api,
    readonly userId: string,
    readonly storage: PageStorage,
  ) {}
  journal(entries: unknown[]) {
    this.storage.setItem(`zelk.uploads.${this.userId}`, JSON.stringify(entries))
  }
  manager = {
    cancel: async (key: string) => void this.calls.push(`cancel ${key}`),
    forget: async (key: string) => void this.calls.push(`forget ${key}`),
    retainOnly: async (keys: string[]) => void this.calls.push(`retainOnly ${keys.join(',')}`),
    cancelAll: async () => void this.calls.push('cancelAll'),
    subscribe: (l: (key: string, fraction: number | null) => void) => {
      this.progress.add(l)
      return () => void this.progress.delete(l)
    },
  }
  seals = {
    load: async () => void this.calls.push('seals.load'),
    peek: () => null,
    remove: async (key: string) => void this.calls.push(`seals.remove ${key}`),
    retainOnly: async (keys: string[]) => void this.calls.push(`seals.retainOnly ${keys.join(',')}`),
  }
  /** Uploads through the simple file endpoint, reporting progress around it. */
  uploadFile = async (clientId: string, file: OutboxFile, blob?: Blob) => {
    this.calls.push(`upload ${clientId} ${blob ? `blob ${blob.size}` : 'no blob'}`)
    for (const l of this.progress) l(clientId, 0.5)
    const uploaded = await this.api.upload({ uri: file.uri, name: file.name, mime: file.mime, blob }, file.kind)
    for (const l of this.progress) l(clientId, null)
    return uploaded
  }
  uploadSealed = async (): Promise<never> => {
    throw new Error('end_to_end_media_phone_only')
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
  send = async (): Promise<never> => {
    throw new Error('not used')
  }
  sendSticker = this.send
  sendMedia = this.send
}

export interface Rig {
  store: AppStore
  api: Api
  clock: FakeClock
  storage: MemoryStorage
  keychain: MemoryKeychain
  gate: FetchGate
  order: string[]
  outboxes: TestOutbox[]
  uploads: TestUploads[]
  wiped: (ChatEngine | null)[]
  foreground: { value: boolean }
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
  const api = new Api(null, { baseUrl: h.origin, fetch: gate.wrap(h.fetch) })
  const order: string[] = []
  const outboxes: TestOutbox[] = []
  const uploads: TestUploads[] = []
  const wiped: (ChatEngine | null)[] = []
  const foreground = { value: true }
  let ids = 0
  const r: Rig = {
    store: null as unknown as AppStore,
    api,
    clock,
    storage,
    keychain,
    gate,
    order,
    outboxes,
    uploads,
    wiped,
    foreground,
    mlsStart: async () => null,
    deps: null as unknown as AppDeps,
  }
  const createOutbox: CreateOutbox = (store, sender, onSent, now) => {
    order.push('outbox')
    const o = new TestOutbox(store, sender, onSent, now)
    outboxes.push(o)
    return o
  }
  const createUploads: CreateUploads = (uploadApi, userId, opts) => {
    order.push('uploads')
    const u = new TestUploads(uploadApi, userId, opts.storage)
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
    createOutbox,
    sendOutboxItem: plainSend,
    newClientId: () => `c${++ids}`,
    createUploads,
    createImportedHistory: () => ({ imported: true }),
    sendPendingReceipts: async () => {
      order.push('receipts')
    },
    isForeground: () => foreground.value,
  }
  r.store = new AppStore(r.deps)
  return r
}
