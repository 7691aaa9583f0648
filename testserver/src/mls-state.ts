// The MLS delivery service's memory, part of the one store: devices and their key packages, each
// chat's group, and the welcomes that wait for their devices.
import { randomUUID } from 'node:crypto'

/** The session a device belongs to. */
type SessionRef = { id: string; userId: string }

export interface MlsDevice {
  id: string
  userId: string
  sessionId: string
  keyPackages: string[]
}

export interface MlsGroup {
  epoch: number
  /** Devices the declared changes of the commits put into the group (and did not take out). */
  devices: Set<string>
  /** Devices that left the chat's roster but are still in the group: sends wait for their removal. */
  toRemove: Set<string>
  /** The device that may make the first commit, once one asked. */
  founder: string | null
  /** SHA-256 verifiers of delivery tokens, per epoch. */
  verifiers: Map<number, Buffer>
  migrated: boolean
  unverifiedReports: number[]
}

interface Welcome {
  id: bigint
  deviceId: string
  chatId: string
  commitSeq: number
  welcome: string
}

/** The delivery service's memory, part of the one store. */
export class MlsState {
  readonly devices = new Map<string, MlsDevice>()
  private readonly bySession = new Map<string, string>()
  private readonly groups = new Map<string, MlsGroup>()
  private welcomes: Welcome[] = []
  private nextWelcome = 1n
  /** Test switch: sequence numbers the MLS message listing leaves out, per chat (a gap). */
  readonly hidden = new Map<string, Set<number>>()
  /** Told of every device that uploaded key packages (the demo's phone welcomes new devices so). */
  readonly keyPackageListeners = new Set<(device: MlsDevice) => void>()

  group(chatId: string): MlsGroup {
    let group = this.groups.get(chatId)
    if (!group) {
      group = {
        epoch: 0,
        devices: new Set(),
        toRemove: new Set(),
        founder: null,
        verifiers: new Map(),
        migrated: false,
        unverifiedReports: [],
      }
      this.groups.set(chatId, group)
    }
    return group
  }

  /** True for a chat that was moved to MLS or whose group exists. */
  isMls(chatId: string): boolean {
    const group = this.groups.get(chatId)
    return !!group && (group.migrated || group.epoch > 0)
  }

  register(session: SessionRef, replace: boolean): MlsDevice {
    const known = this.deviceOf(session)
    if (known && !replace) return known
    if (known) this.drop(known.id)
    const device: MlsDevice = { id: randomUUID(), userId: session.userId, sessionId: session.id, keyPackages: [] }
    this.devices.set(device.id, device)
    this.bySession.set(session.id, device.id)
    return device
  }

  deviceOf(session: SessionRef): MlsDevice | null {
    const id = this.bySession.get(session.id)
    return (id && this.devices.get(id)) || null
  }

  /** The devices of the given users, in the users' order. */
  devicesOf(userIds: Iterable<string>): MlsDevice[] {
    const out: MlsDevice[] = []
    for (const userId of userIds) for (const d of this.devices.values()) if (d.userId === userId) out.push(d)
    return out
  }

  addWelcome(deviceId: string, chatId: string, commitSeq: number, welcome: string): void {
    this.welcomes.push({ id: this.nextWelcome++, deviceId, chatId, commitSeq, welcome })
  }

  welcomesOf(deviceId: string, after: bigint, chatId: string | null): Welcome[] {
    return this.welcomes.filter((w) => w.deviceId === deviceId && w.id > after && (chatId === null || w.chatId === chatId))
  }

  dropWelcome(deviceId: string, id: bigint): boolean {
    const before = this.welcomes.length
    this.welcomes = this.welcomes.filter((w) => !(w.deviceId === deviceId && w.id === id))
    return this.welcomes.length < before
  }

  private drop(deviceId: string): void {
    this.devices.delete(deviceId)
    this.welcomes = this.welcomes.filter((w) => w.deviceId !== deviceId)
    for (const group of this.groups.values()) if (group.founder === deviceId) group.founder = null
  }
}
