// Bringing the signed-in user's MLS device up at sign-in and down at sign-out. The engine, the
// secure storage and the device adapter come in as dependencies, so the order of steps and the one
// recovery stand on their own.
import type { HttpMethod } from '@/platform/api/client'
import type { DesktopCoreDevice } from './core-device'
import { HttpSealedServer } from '@/platform/sealed/server'
import { SealedSender } from '@/platform/sealed/sender'
import { HttpDelivery } from './delivery'
import { mlsResource } from '@/platform/api/resources/mls'
import type { MediaRef, StickerRef } from './payload'
import type { MlsDevice, Registration } from './types'
import { MLS_DEVICE_KEY } from '@/shared/lib/storage-keys'

/** Secure-storage key of the current MLS device's id. */
export const DEVICE_NAME_PREFIX = 'mls-'

export const deviceName = (deviceId: string) => DEVICE_NAME_PREFIX + deviceId

/** The signed-in REST client, as far as start-up needs it. */
export interface MlsApi {
  call<T = unknown>(method: HttpMethod, path: string, body?: unknown, options?: { signal?: AbortSignal }): Promise<T>
  callWithoutSession<T = unknown>(method: HttpMethod, path: string, body?: unknown, options?: { signal?: AbortSignal }): Promise<T>
}

/**
 * The page's secure storage (`secureGet`, `secureSet`, `secureDel`): get answers null when nothing is
 * stored and rejects when the store fails; set and del reject on failure. Start-up passes a failed set
 * on; sign-out takes a failed read as nothing stored and a failed delete as done.
 */
export interface SecureStorage {
  get(key: string): Promise<string | null>
  set(key: string, value: string): Promise<void>
  del(key: string): Promise<void>
}

/** The engine's hooks into the outbox and the browser's secret chats. */
export interface MlsHooks {
  unsentText(clientId: string): string | null
  unsentMedia(clientId: string, fileId: string): MediaRef | null
  unsentSticker(clientId: string): StickerRef | null
  secretText(chatId: string, message: unknown): string | null
}

export interface MlsEngineOptions {
  device: MlsDevice
  delivery: HttpDelivery
  userId: string
  deviceId: string
  sealed: SealedSender
  hooks: MlsHooks
}

/** What start-up and sign-out need of the chat engine. */
export interface MlsEngine {
  readonly deviceId: string
  readonly device: { release(): void }
  start(registration: Registration): Promise<void>
}

export interface DeviceAdapter {
  openDevice(name: string, userId: string, deviceId: string): Promise<DesktopCoreDevice>
  deleteDevice(name: string): Promise<void>
}

export interface MlsStartDeps<E extends MlsEngine> {
  storage: SecureStorage
  createEngine(options: MlsEngineOptions): E
  /** The device adapter's chunk; the desktop's own by default, loaded on first use. */
  loadAdapter?: () => Promise<DeviceAdapter>
  /**
   * Register a new server device in place of the current one: the user's choice once the current
   * one's database could not be read.
   */
  newDevice?: boolean
}

const loadDesktopAdapter = (): Promise<DeviceAdapter> => import('./core-device')

/** Why the device's database cannot be read: the key does not open it, or the file is damaged. */
export type UnreadableReason = 'key' | 'damaged'

/**
 * Opening the device found its database unreadable. The shell has moved the files aside, under a name
 * that says why; nothing is deleted, and no new device is made until the user chooses one.
 */
export class DeviceUnreadableError extends Error {
  readonly code: string
  constructor(
    readonly unreadable: UnreadableReason,
    cause: unknown,
  ) {
    super(unreadable === 'key' ? "the database key does not open this device's database" : "the device's database is damaged", {
      cause,
    })
    this.code = unreadable === 'key' ? 'database_key' : 'database_damaged'
  }
}

const codeOf = (err: unknown): unknown => (typeof err === 'object' && err !== null ? (err as { code?: unknown }).code : undefined)

/** The core's codes for a database that cannot be read. */
function unreadableReason(err: unknown): UnreadableReason | null {
  const code = codeOf(err)
  if (code === 'database_key') return 'key'
  if (code === 'database_damaged') return 'damaged'
  return null
}

/**
 * Registers and opens this user's MLS device, starts the engine and the sealed sender. A database that
 * cannot be read (a wrong key or a damaged file) stops the start with `DeviceUnreadableError`: its
 * history may still be saved, so it is never deleted here. A database that holds another identity is
 * deleted and replaced once by a new server device. Every other failure is thrown; the caller retries.
 */
export async function startMls<E extends MlsEngine>(
  api: MlsApi,
  userId: string,
  hooks: MlsHooks,
  _tabHooks: unknown,
  deps: MlsStartDeps<E>,
): Promise<{ chats: E; device: DesktopCoreDevice }> {
  const delivery = new HttpDelivery(mlsResource(api))
  let registration = await delivery.registerDevice(deps.newDevice === true)
  const adapter = await (deps.loadAdapter ?? loadDesktopAdapter)()
  let device: DesktopCoreDevice
  try {
    device = await adapter.openDevice(deviceName(registration.deviceId), userId, registration.deviceId)
  } catch (err) {
    const unreadable = unreadableReason(err)
    if (unreadable) throw new DeviceUnreadableError(unreadable, err)
    if (codeOf(err) !== 'identity_mismatch') throw err
    await adapter.deleteDevice(deviceName(registration.deviceId)).catch(() => {})
    registration = await delivery.registerDevice(true)
    device = await adapter.openDevice(deviceName(registration.deviceId), userId, registration.deviceId)
  }
  const { deviceId } = registration
  try {
    await deps.storage.set(MLS_DEVICE_KEY, deviceId)
    const server = new HttpSealedServer(
      (method, path, body) => api.call(method, path, body),
      (path, body, options) => api.callWithoutSession('POST', path, body, options),
    )
    const sealed = new SealedSender({ server, signatureKey: () => device.signatureKey() })
    const chats = deps.createEngine({ device, delivery, userId, deviceId, sealed, hooks })
    await chats.start(registration)
    sealed.start()
    return { chats, device }
  } catch (err) {
    device.release()
    throw err
  }
}

/** Takes the MLS device down at sign-out: releases and deletes it and forgets its id. */
export async function wipeMls(
  engine: MlsEngine | null,
  deps: { storage: SecureStorage; loadAdapter?: () => Promise<DeviceAdapter> },
): Promise<void> {
  if (engine) engine.device.release()
  // A keychain that cannot be read counts as holding no device id.
  const deviceId = engine?.deviceId ?? (await deps.storage.get(MLS_DEVICE_KEY).catch(() => null))
  if (deviceId) {
    try {
      const adapter = await (deps.loadAdapter ?? loadDesktopAdapter)()
      await adapter.deleteDevice(deviceName(deviceId))
    } catch {
      // A device that cannot be deleted now stays closed; its id is forgotten all the same.
    }
  }
  await deps.storage.del(MLS_DEVICE_KEY).catch(() => {})
}
