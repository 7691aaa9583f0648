// Test code only: devices made of real parts for the engine's end-to-end tests and benchmarks. Each
// device is a page engine under node (`MlsChats` over `startMls`) driving its own vesket-core-host
// process with its own HOME, signed in to the test server over HTTPS; all hosts share one private
// keyring. `quiesce` and `invariants` take every running device of the world that the server puts in
// the chat's group, besides the ones a test names: a device that a scenario never drives is checked
// all the same. `invariants` checks what must hold for a chat once every device has caught up.
import assert from 'node:assert/strict'
import type { Harness } from '../../../testserver/src/testing'
import { TestClient } from '../../../testserver/src/test-client.ts'
import { resourcesOf } from '@/platform/api/resources'
import { CoreHost, freshHome, startKeyring, type Keyring } from './core-host'
import { keychainStorage } from '@/platform/desktop/secure-storage'
import type { SealedSender } from '@/platform/sealed/sender'
import { MlsChats } from '@/platform/mls/chat-engine'
import { deleteDevice, openDevice, type DesktopCoreDevice } from '@/platform/mls/core-device'
import { type Invoke } from '@/platform/desktop/commands'
import { decodePayload } from '@/platform/mls/payload'
import { deliveryVerifier } from '@/platform/sealed/tokens'
import { startMls, type MlsEngine, type MlsEngineOptions } from '@/platform/mls/start'
import type { HistoryEntry } from '@/platform/mls/types'

/** The engine as start-up builds it, with the sealed sender it was given. */
export class TestChats extends MlsChats implements MlsEngine {
  constructor(
    options: MlsEngineOptions,
    readonly wallet: SealedSender,
  ) {
    super({ ...options, ...options.hooks, sealed: options.sealed })
  }
}

export interface UserAccount {
  userId: string
  phone: string
  name: string
}

/** Runs before each host command; may throw to fail it, or stop the host. */
export type Intercept = (cmd: string, args: Record<string, unknown>, device: TestDevice) => Promise<void> | void

/** What a device needs of its world: the server's address and a fetch that trusts it, and the keyring. */
export interface DeviceWorld {
  readonly h: Pick<Harness, 'origin' | 'fetch'>
  readonly keyring: Pick<Keyring, 'env'>
}

export class TestDevice {
  host!: CoreHost
  chats!: TestChats
  device!: DesktopCoreDevice
  token = ''
  /** The outbox's unsent texts by client id, for the engine's hooks. */
  readonly outbox = new Map<string, string>()
  intercept: Intercept | null = null
  readonly home = freshHome('vesket-engine-')
  /** Started and not stopped: its host answers. */
  running = false

  constructor(
    readonly name: string,
    readonly user: UserAccount,
    private readonly world: DeviceWorld,
  ) {}

  get api(): TestClient {
    return new TestClient(this.token, { baseUrl: this.world.h.origin, fetch: this.world.h.fetch })
  }

  /** An app start: a new host on this device's HOME, start-up, a filled wallet. */
  async start(options: { sealed?: boolean } = {}): Promise<void> {
    this.host = new CoreHost({ PATH: process.env.PATH, HOME: this.home.home, XDG_DATA_HOME: this.home.dataHome, ...this.world.keyring.env })
    const invoke: Invoke = async (cmd, ...rest) => {
      const args = (rest[0] ?? {}) as Record<string, unknown>
      if (this.intercept) await this.intercept(cmd, args, this)
      return this.host.invoke(cmd, ...rest)
    }
    const store = keychainStorage(invoke)
    const { chats, device } = await startMls<TestChats>(
      this.api,
      this.user.userId,
      {
        unsentText: (id) => this.outbox.get(id) ?? null,
        unsentMedia: () => null,
        unsentSticker: () => null,
        secretText: () => null,
      },
      {},
      {
        storage: { get: store.secureGet, set: store.secureSet, del: store.secureDel },
        createEngine: (options) => new TestChats(options, options.sealed),
        loadAdapter: async () => ({
          openDevice: (name, userId, deviceId) => openDevice(name, userId, deviceId, invoke),
          deleteDevice: (name) => deleteDevice(name, invoke),
        }),
      },
    )
    this.chats = chats
    this.device = device
    this.running = true
    if (options.sealed === false) chats.wallet.off = true
    await chats.wallet.refilling?.catch(() => {})
  }

  /** Ends the host (an app stop); the engine is dropped. */
  async stop(): Promise<void> {
    this.running = false
    this.chats.wallet.off = true
    await this.chats.wallet.refilling?.catch(() => {})
    await this.host.close()
  }

  get deviceId(): string {
    return this.chats.deviceId
  }
}

/** The test server, a keyring and the devices of one test file. */
export class EngineWorld {
  keyring!: Keyring
  readonly devices: TestDevice[] = []
  /** Every welcome the server was given: the commit that brought a device into a chat's group. */
  readonly joins: { deviceId: string; chatId: string; commitSeq: number }[] = []

  constructor(readonly h: Harness) {}

  async open(): Promise<void> {
    this.keyring = await startKeyring()
    const mls = this.h.server.store.mls
    const addWelcome = mls.addWelcome.bind(mls)
    mls.addWelcome = (deviceId, chatId, commitSeq, welcome) => {
      this.joins.push({ deviceId, chatId, commitSeq })
      addWelcome(deviceId, chatId, commitSeq, welcome)
    }
  }

  async close(): Promise<void> {
    for (const d of this.devices) {
      if (d.chats) d.chats.wallet.off = true
      await d.chats?.wallet.refilling?.catch(() => {})
      await d.host?.close()
      d.home.remove()
    }
    await this.keyring?.stop()
  }

  async user(name: string): Promise<UserAccount> {
    const u = await this.h.control('POST', 'users', { name })
    return { userId: u.userId, phone: u.phone, name }
  }

  /** A new device (a new session) of the user, started. */
  async device(name: string, user: UserAccount, options: { sealed?: boolean } = {}): Promise<TestDevice> {
    const session = await this.h.control('POST', 'users', { phone: user.phone })
    const d = new TestDevice(name, user, this)
    d.token = session.token
    this.devices.push(d)
    await d.start(options)
    return d
  }

  /** Uploads key packages for a device whose server stock runs low (the engine fills it only at start). */
  async topUp(d: TestDevice, low = 8, stock = 20): Promise<void> {
    const held = this.h.server.store.mls.devices.get(d.deviceId)?.keyPackages.length ?? 0
    if (held >= low) return
    const packages: Uint8Array[] = []
    for (let i = held; i < stock; i++) packages.push(await d.device.keyPackage())
    await d.api.call('PUT', '/mls/devices/me/key-packages', { keyPackages: packages.map((p) => Buffer.from(p).toString('base64')) })
  }

  messages(chatId: string) {
    return this.h.server.store.chats.get(chatId)!.messages
  }

  serverEpoch(chatId: string): number {
    return this.h.server.store.mls.group(chatId).epoch
  }

  /** The verifier of the delivery token that the server holds for an epoch of the chat, if any. */
  serverVerifier(chatId: string, epoch: number): Uint8Array | null {
    return this.h.server.store.mls.group(chatId).verifiers.get(epoch) ?? null
  }

  /**
   * The running devices of this world that the server puts in the chat's group (the devices of its
   * members), with `named` (the ones a test names) first.
   */
  groupDevices(chatId: string, named: readonly TestDevice[] = []): TestDevice[] {
    const { store } = this.h.server
    const members = [...(store.chats.get(chatId)?.members.keys() ?? [])]
    const listed = new Set(store.mls.devicesOf(members).map((d) => d.id))
    const rest = this.devices.filter((d) => d.running && !named.includes(d) && listed.has(d.deviceId))
    return [...named, ...rest]
  }

  /**
   * Syncs every device of the chat's group (and the named ones) until none of them moves and the
   * server has nothing new. A sync that fails fails the scenario. An engine stocks key packages only
   * when it starts, so the devices of this long-lived world are kept stocked here, as restarts would.
   */
  async quiesce(chatId: string, named: TestDevice[] = [], rounds = 8): Promise<void> {
    const devices = this.groupDevices(chatId, named)
    for (const d of devices) await this.topUp(d)
    let last = ''
    for (let i = 0; i < rounds; i++) {
      for (const d of devices) await d.chats.sync(chatId)
      const now = JSON.stringify([this.messages(chatId).length, ...(await Promise.all(devices.map((d) => d.chats.readThrough(chatId))))])
      if (now === last) return
      last = now
    }
    throw new Error(`chat ${chatId} did not come to rest in ${rounds} rounds`)
  }

  /**
   * The seq after which a device must hold an entry of every MLS message of the chat: 0 for the
   * device that founded the group, else the commit of its latest welcome; null when neither is known.
   */
  joinedAfter(d: TestDevice, chatId: string): number | null {
    if (this.h.server.store.mls.group(chatId).founder === d.deviceId) return 0
    const join = this.joins.filter((j) => j.deviceId === d.deviceId && j.chatId === chatId).at(-1)
    return join ? join.commitSeq : null
  }
}

export const entriesOf = (d: TestDevice, chatId: string): Promise<HistoryEntry[]> => d.device.history(chatId, null, 1_000_000)

const textOf = (e: HistoryEntry) => {
  const p = decodePayload(e.body)
  return p?.t === 'text' ? p.text : null
}

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString('hex')

/**
 * What holds for a chat after quiescence, on every device of its group (and the named ones): every
 * device is at the server's epoch with the same group secrets (the delivery token, an exporter secret
 * of the epoch, is equal everywhere and matches the server's verifier), its cursor at the server's
 * highest seq; from the earlier of its join and its first entry on, every MLS message has an entry;
 * every entry of a message is a message (or an allowed undecryptable one) and reads the same on every
 * device, and the sender's own entry is the one it recorded itself; nothing else is undecryptable;
 * one more sync changes nothing. Answers the texts in seq order.
 */
export async function invariants(
  world: EngineWorld,
  chatId: string,
  named: TestDevice[] = [],
  options: { undecryptable?: number[]; gapAt?: number } = {},
): Promise<string[]> {
  const devices = world.groupDevices(chatId, named)
  assert.ok(devices.length > 0, 'a group with devices')
  const messages = world.messages(chatId)
  const top = messages.length
  const epoch = world.serverEpoch(chatId)
  const allowed = (e: HistoryEntry) => e.kind === 'undecryptable' && (options.undecryptable?.includes(e.seq) ?? false)
  const byDevice = new Map<TestDevice, Map<number, HistoryEntry>>()
  const secrets = new Map<string, string[]>()
  for (const d of devices) {
    assert.equal(await d.device.epoch(chatId), epoch, `${d.name}: epoch`)
    const token = await d.chats.deliveryToken(chatId, false)
    secrets.set(hex(token), [...(secrets.get(hex(token)) ?? []), d.name])
    const verifier = world.serverVerifier(chatId, epoch)
    if (verifier)
      assert.equal(hex(deliveryVerifier(token)), hex(verifier), `${d.name}: the group secrets of epoch ${epoch} are not the server's`)
    assert.equal(await d.chats.readThrough(chatId), options.gapAt ? options.gapAt - 1 : top, `${d.name}: cursor`)
    const entries = await entriesOf(d, chatId)
    byDevice.set(d, new Map(entries.map((e) => [e.seq, e])))
    // Commits that welcomed this device have no entry of it: the join moved the cursor over them.
    const joined = world.joinedAfter(d, chatId)
    const from = Math.min(
      joined ?? Number.POSITIVE_INFINITY,
      entries.length > 0 ? Math.min(...entries.map((e) => e.seq)) - 1 : Number.POSITIVE_INFINITY,
    )
    assert.ok(Number.isFinite(from), `${d.name}: in the group, yet neither founded nor welcomed, and without entries`)
    for (const m of messages) {
      if (m.seq <= from || m.seq === options.gapAt || m.deletedAt) continue
      if (m.kind === 'mls')
        assert.ok(
          entries.some((e) => e.seq === m.seq),
          `${d.name}: no entry at ${m.seq}`,
        )
    }
    for (const e of entries) {
      if (e.kind === 'undecryptable') assert.ok(allowed(e), `${d.name}: undecryptable at ${e.seq}: ${new TextDecoder().decode(e.body)}`)
    }
  }
  assert.equal(
    secrets.size,
    1,
    `devices at epoch ${epoch} hold different group secrets: ${[...secrets.values()].map((n) => n.join('+')).join(' / ')}`,
  )
  const texts: string[] = []
  for (const m of messages) {
    if (m.kind !== 'mls' || m.seq === options.gapAt) continue
    const holders = devices.filter((d) => byDevice.get(d)!.has(m.seq))
    const held = holders.map((d) => [d, byDevice.get(d)!.get(m.seq)!] as const)
    for (const [d, e] of held) assert.ok(e.kind === 'message' || allowed(e), `${d.name}: the entry at ${m.seq} is ${e.kind}, not a message`)
    const seen = held.map(([, e]) => e).filter((e) => e.kind === 'message')
    const read = new Set(seen.map(textOf))
    assert.ok(read.size <= 1, `seq ${m.seq} reads differently: ${[...read].join(' | ')}`)
    for (const [d, e] of held) {
      if (e.senderDeviceId === d.deviceId && e.senderUserId === d.user.userId && e.kind === 'message') {
        assert.equal(e.senderSignatureKey, null, `${d.name}: own entry at ${m.seq} is recorded, not received`)
      }
    }
    if (seen.length > 0) texts.push(textOf(seen[0]!) ?? '')
  }
  const before = await Promise.all(devices.map(async (d) => JSON.stringify((await entriesOf(d, chatId)).map((e) => [e.seq, e.kind]))))
  const count = messages.length
  for (const d of devices) await d.chats.sync(chatId)
  const after = await Promise.all(devices.map(async (d) => JSON.stringify((await entriesOf(d, chatId)).map((e) => [e.seq, e.kind]))))
  assert.deepEqual(after, before, 'a further sync changed a history')
  assert.equal(world.messages(chatId).length, count, 'a further sync posted something')
  return texts
}

/** Posts a commit that declares a device it does not add: a member's lie about its change. */
export async function lyingCommit(d: TestDevice, chatId: string): Promise<number> {
  return d.chats.serial(chatId, async () => {
    await d.chats.readForward(chatId)
    const epoch = await d.device.epoch(chatId)
    const change = new TextEncoder().encode(JSON.stringify({ v: 1, added: ['not-a-device'], removed: [] }))
    const { commit } = await d.device.commitChange(chatId, [], [], change)
    const { deliveryVerifier } = await import('@/platform/sealed/tokens')
    const verifier = deliveryVerifier(await d.chats.deliveryToken(chatId, true))
    const { HttpDelivery } = await import('@/platform/mls/delivery')
    const delivery = new HttpDelivery(resourcesOf(d.api).mls)
    const result = await delivery.commit(chatId, epoch, commit, null, [], verifier)
    assert.ok(result.accepted)
    await d.device.commitAccepted(chatId, result.seq, result.sentAtMs)
    return result.seq
  })
}

/**
 * Posts, at the chat's current epoch, bytes that are no MLS message (a message garbled on its way):
 * every member records an entry it cannot decrypt. Answers its seq.
 */
export async function garbledMessage(d: TestDevice, chatId: string, bytes: Uint8Array, clientId: string): Promise<number> {
  return d.chats.serial(chatId, async () => {
    await d.chats.readForward(chatId)
    const epoch = await d.device.epoch(chatId)
    const { HttpDelivery } = await import('@/platform/mls/delivery')
    const delivery = new HttpDelivery(resourcesOf(d.api).mls)
    return (await delivery.send(chatId, bytes, clientId, epoch)).seq
  })
}

/**
 * Sends a text sealed (the server does not learn the sender) without the sender certificate in the
 * payload, as a sender that never fetched one would: receivers cannot confirm who sent it. Answers its seq.
 */
export async function sealedWithoutCertificate(d: TestDevice, chatId: string, text: string, clientId: string): Promise<number> {
  return d.chats.serial(chatId, async () => {
    await d.chats.readForward(chatId)
    const epoch = await d.device.epoch(chatId)
    const { encodeText } = await import('@/platform/mls/payload')
    const payload = encodeText(text, null)
    const ciphertext = await d.device.encrypt(chatId, payload)
    const sent = await d.chats.wallet.send(chatId, ciphertext, clientId, epoch, await d.chats.deliveryToken(chatId, false))
    assert.ok(sent, 'the message went out sealed')
    assert.equal(sent.senderId, null)
    await d.device.recordSent(chatId, sent.seq, Date.parse(sent.createdAt), payload)
    return sent.seq
  })
}
