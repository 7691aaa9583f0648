// Start-up with real parts: the test server over HTTPS, the native core behind vesket-core-host (one
// host process per run, a fresh HOME per test) and the page's secure storage over the host's keychain
// commands. The credential store is a private keyring, so database keys and the stored device id
// outlive a host process as they outlive an app restart. The engine is a small stand-in that does
// what the real one does at start: refill the server's key packages, then read pending welcomes.
import assert from 'node:assert/strict'
import { existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, afterEach, before, beforeEach, describe, test } from 'node:test'
import { startHarness, type Harness } from '../../../../testserver/src/testing'
import { Api } from '@/platform/api/api'
import { CoreHost, devicesFolder, freshHome, requireCoreHost, startKeyring, type Keyring } from '../../../test/support/core-host'
import { keychainStorage } from '@/platform/desktop/secure-storage'
import type { SealedSender } from '@/platform/sealed/sender'
import { deleteDevice, openDevice } from './core-device'
import { type Invoke } from '@/platform/desktop/commands'
import {
  DeviceUnreadableError,
  startMls,
  wipeMls,
  type DeviceAdapter,
  type MlsEngine,
  type MlsEngineOptions,
  type MlsHooks,
  type SecureStorage,
} from './start'
import { MLS_DEVICE_KEY } from '@/shared/lib/storage-keys'
import type { Registration } from './types'

let h: Harness
let keyring: Keyring
let home: ReturnType<typeof freshHome>
let hosts: CoreHost[]
let engines: TestEngine[]

before(async () => {
  requireCoreHost()
  h = await startHarness()
  keyring = await startKeyring()
})
after(async () => {
  await keyring?.stop()
  await h?.close()
})
beforeEach(() => {
  home = freshHome()
  hosts = []
  engines = []
})
afterEach(async () => {
  for (const engine of engines) {
    engine.sealed.off = true
    await engine.sealed.refilling?.catch(() => {})
  }
  await Promise.all(hosts.map((host) => host.close()))
  // The device id is the keyring's one entry that every test shares.
  if (hosts.length > 0) {
    const host = launch()
    await host.invoke('keychain_delete', { key: MLS_DEVICE_KEY })
    await host.close()
  }
  home.remove()
})

/** A new host process on this test's HOME: an app start. */
function launch(): CoreHost {
  const host = hostOn(home)
  hosts.push(host)
  return host
}

const hostOn = (at: ReturnType<typeof freshHome>) =>
  new CoreHost({ PATH: process.env.PATH, HOME: at.home, XDG_DATA_HOME: at.dataHome, ...keyring.env })

const hooks: MlsHooks = { unsentText: () => null, unsentMedia: () => null, unsentSticker: () => null, secretText: () => null }

interface TestEngine extends MlsEngine {
  options: MlsEngineOptions
  sealed: SealedSender
}

function createEngine(options: MlsEngineOptions): TestEngine {
  const engine: TestEngine = {
    options,
    sealed: options.sealed,
    deviceId: options.deviceId,
    device: options.device as unknown as { release(): void },
    async start(registration: Registration) {
      const missing = registration.keyPackageStock - registration.keyPackages
      const packages: Uint8Array[] = []
      for (let i = 0; i < missing; i++) packages.push(await options.device.keyPackage())
      if (packages.length > 0) await options.delivery.uploadKeyPackages(packages)
      await options.delivery.welcomes({})
    },
  }
  engines.push(engine)
  return engine
}

function storageOver(invoke: Invoke): SecureStorage {
  const store = keychainStorage(invoke)
  return { get: store.secureGet, set: store.secureSet, del: store.secureDel }
}

const adapterOver = (invoke: Invoke): DeviceAdapter => ({
  openDevice: (name, userId, deviceId) => openDevice(name, userId, deviceId, invoke),
  deleteDevice: (name) => deleteDevice(name, invoke),
})

/** The real parts over one host; `invoke` may wrap the host's to add a fault. */
function depsOver(invoke: Invoke) {
  return { storage: storageOver(invoke), createEngine, loadAdapter: async () => adapterOver(invoke) }
}

async function signedIn(name: string) {
  const u = await h.user(name)
  return { userId: u.userId, api: new Api(u.token, { baseUrl: h.origin, fetch: h.fetch }) }
}

const registrations = async () =>
  (await h.log()).filter((e) => e.method === 'POST' && e.path === '/mls/devices').map((e) => JSON.parse(e.body!) as { replace: boolean })

const dbFile = (deviceId: string) => path.join(devicesFolder(home.dataHome), `mls-${deviceId}.db`)

/** Runs one app start to a started engine and shuts the host down again. */
async function runOnce(user: Awaited<ReturnType<typeof signedIn>>) {
  const host = launch()
  const { chats, device } = await startMls(user.api, user.userId, hooks, {}, depsOver(host.invoke))
  const signatureKey = Buffer.from(await device.signatureKey()).toString('hex')
  const stored = await host.invoke('keychain_get', { key: MLS_DEVICE_KEY })
  chats.sealed.off = true
  await chats.sealed.refilling?.catch(() => {})
  await host.close()
  return { deviceId: chats.deviceId, identity: device.identity, signatureKey, stored, sent: host.sent }
}

describe('startMls with the native core and the test server', () => {
  test('a fresh start registers, opens mls-<id>, stores the id and fills the key packages', async () => {
    const ana = await signedIn('Ana')
    await h.clearLog()
    const run = await runOnce(ana)
    assert.deepEqual(await registrations(), [{ replace: false }])
    assert.deepEqual(run.identity, { userId: ana.userId, deviceId: run.deviceId })
    assert.equal(run.sent[0], `core_open_device mls-${run.deviceId}`)
    assert.equal(run.stored, run.deviceId)
    assert.ok(existsSync(dbFile(run.deviceId)))
    const server = h.server.store.mls.devices.get(run.deviceId)
    assert.equal(server?.userId, ana.userId)
    const packages = server!.keyPackages
    assert.ok(packages.length > 0)
    assert.equal(new Set(packages).size, packages.length, 'each key package is a fresh one')
    const put = (await h.log()).find((e) => e.path === '/mls/devices/me/key-packages')
    assert.deepEqual(JSON.parse(put!.body!).keyPackages, packages)
  })

  test('a restart on the same HOME reopens the same device without a new registration', async () => {
    const ana = await signedIn('Ana')
    const first = await runOnce(ana)
    const stock = h.server.store.mls.devices.get(first.deviceId)!.keyPackages.length
    await h.clearLog()
    const second = await runOnce(ana)
    assert.equal(second.deviceId, first.deviceId)
    assert.equal(second.signatureKey, first.signatureKey, 'the same stored identity, not a new one')
    assert.deepEqual(await registrations(), [{ replace: false }])
    assert.equal(second.stored, first.deviceId)
    assert.deepEqual(
      readdirSync(devicesFolder(home.dataHome)).filter((f) => f.endsWith('.db')),
      [`mls-${first.deviceId}.db`],
    )
    assert.equal(h.server.store.mls.devices.get(first.deviceId)!.keyPackages.length, stock, 'a full stock is not topped up')
  })
})

describe('a device whose database no longer fits', () => {
  let foreign: Buffer

  // A database made under another key, to put in the place of a device's own.
  before(async () => {
    const other = freshHome('vesket-foreign-')
    const host = hostOn(other)
    try {
      await host.invoke('core_open_device', { name: 'mls-foreign', userId: 'someone', deviceId: 'elsewhere' })
      await host.invoke('core_close_device', { name: 'mls-foreign' })
      foreign = readFileSync(path.join(devicesFolder(other.dataHome), 'mls-foreign.db'))
      await host.invoke('core_delete_device', { name: 'mls-foreign' })
    } finally {
      await host.close()
      other.remove()
    }
  })

  // A database the key does not open may still hold the user's history: it is never deleted. The
  // shell moves it aside, the start stops, and only the user's choice brings a new server device.
  test('its file replaced by a database under another key: set aside, the start stops, a new device only on request', async () => {
    const ana = await signedIn('Ana')
    const first = await runOnce(ana)
    for (const suffix of ['-wal', '-shm']) rmSync(dbFile(first.deviceId) + suffix, { force: true })
    writeFileSync(dbFile(first.deviceId), foreign)
    await h.clearLog()

    const host = launch()
    for (let attempt = 0; attempt < 2; attempt++) {
      await assert.rejects(startMls(ana.api, ana.userId, hooks, {}, depsOver(host.invoke)), (err: unknown) => {
        assert.ok(err instanceof DeviceUnreadableError)
        assert.equal(err.unreadable, 'key')
        return true
      })
    }
    assert.deepEqual(await registrations(), [{ replace: false }, { replace: false }])
    assert.equal(host.sent.includes(`core_delete_device mls-${first.deviceId}`), false)
    const kept = readdirSync(devicesFolder(home.dataHome)).filter((f) => f.startsWith(`mls-${first.deviceId}.wrong-key-`))
    assert.deepEqual(
      kept.map((f) => readFileSync(path.join(devicesFolder(home.dataHome), f)).equals(foreign)),
      [true],
    )
    assert.equal(h.server.store.mls.devices.has(first.deviceId), true)

    const { chats } = await startMls(ana.api, ana.userId, hooks, {}, { ...depsOver(host.invoke), newDevice: true })
    assert.notEqual(chats.deviceId, first.deviceId)
    assert.equal(await host.invoke('keychain_get', { key: MLS_DEVICE_KEY }), chats.deviceId)
    assert.ok(existsSync(path.join(devicesFolder(home.dataHome), kept[0]!)), 'the unreadable file stays')
  })

  type Spoil = (invoke: Invoke, userId: string, deviceId: string) => Promise<void>
  const SPOILED: [name: string, text: string, spoil: Spoil][] = [
    [
      'its file and key replaced by a device of another identity',
      'stored identity',
      async (invoke, userId, deviceId) => {
        const name = `mls-${deviceId}`
        await invoke('core_delete_device', { name })
        await invoke('core_open_device', { name, userId, deviceId: `${deviceId}-other` })
        await invoke('core_close_device', { name })
      },
    ],
  ]

  for (const [name, text, spoil] of SPOILED) {
    test(`${name}: deleted and replaced by a new server device, once`, async () => {
      const ana = await signedIn('Ana')
      const first = await runOnce(ana)
      const between = launch()
      await spoil(between.invoke, ana.userId, first.deviceId)
      await between.close()
      await h.clearLog()

      const host = launch()
      const failures: unknown[] = []
      const watched: Invoke = (cmd, ...args) =>
        host.invoke(cmd, ...args).catch((err: unknown) => {
          failures.push(err)
          throw err
        })
      const { chats, device } = await startMls(ana.api, ana.userId, hooks, {}, depsOver(watched))
      assert.match((failures[0] as { message: string }).message, new RegExp(text))
      assert.deepEqual(await registrations(), [{ replace: false }, { replace: true }])
      assert.notEqual(chats.deviceId, first.deviceId)
      assert.deepEqual(device.identity, { userId: ana.userId, deviceId: chats.deviceId })
      assert.deepEqual(host.sent.slice(0, 3), [
        `core_open_device mls-${first.deviceId}`,
        `core_delete_device mls-${first.deviceId}`,
        `core_open_device mls-${chats.deviceId}`,
      ])
      assert.equal(existsSync(dbFile(first.deviceId)), false, 'the unusable database is gone')
      assert.equal(await host.invoke('keychain_get', { key: MLS_DEVICE_KEY }), chats.deviceId)
      assert.equal(h.server.store.mls.devices.has(first.deviceId), false)
      assert.ok(h.server.store.mls.devices.get(chats.deviceId)!.keyPackages.length > 0)
    })

    test(`${name}, again after the recovery: thrown, not retried`, async () => {
      const ana = await signedIn('Ana')
      const first = await runOnce(ana)
      const host = launch()
      await spoil(host.invoke, ana.userId, first.deviceId)
      await h.clearLog()
      // The new device's database is spoiled too, just before it is opened.
      let opens = 0
      const spoiling: Invoke = async (cmd, ...args) => {
        if (cmd === 'core_open_device' && ++opens === 2) {
          const { userId, deviceId } = args[0] as { userId: string; deviceId: string }
          await host.invoke('core_open_device', { name: `mls-${deviceId}`, userId, deviceId })
          await host.invoke('core_close_device', { name: `mls-${deviceId}` })
          await spoil(host.invoke, userId, deviceId)
        }
        return host.invoke(cmd, ...args)
      }
      await assert.rejects(startMls(ana.api, ana.userId, hooks, {}, depsOver(spoiling)), (err: { message?: string }) =>
        (err.message ?? '').includes(text),
      )
      assert.deepEqual(await registrations(), [{ replace: false }, { replace: true }])
      assert.equal(opens, 2)
      assert.equal(await host.invoke('keychain_get', { key: MLS_DEVICE_KEY }), first.deviceId, 'the id is stored only after an open')
      assert.equal(engines.length, 1, 'no engine beyond the first run')
    })
  }
})

describe('sign-out with a keychain that fails to read', () => {
  test('a failed read counts as nothing stored: no device is deleted and the entry is dropped', async () => {
    const ana = await signedIn('Ana')
    const first = await runOnce(ana)
    const host = launch()
    const locked: Invoke = async (cmd, ...args) => {
      if (cmd === 'keychain_get') throw { code: 'keychain', message: 'keychain: the collection is locked' }
      return host.invoke(cmd, ...args)
    }
    await wipeMls(null, { storage: storageOver(locked), loadAdapter: async () => adapterOver(locked) })
    assert.deepEqual(host.sent, ['keychain_delete'])
    assert.equal(await host.invoke('keychain_get', { key: MLS_DEVICE_KEY }), null)
    assert.ok(existsSync(dbFile(first.deviceId)))
  })

  test('a readable id: the device and its database are deleted with the entry', async () => {
    const ana = await signedIn('Ana')
    const first = await runOnce(ana)
    const host = launch()
    await wipeMls(null, { storage: storageOver(host.invoke), loadAdapter: async () => adapterOver(host.invoke) })
    assert.deepEqual(host.sent, ['keychain_get', `core_delete_device mls-${first.deviceId}`, 'keychain_delete'])
    assert.equal(existsSync(dbFile(first.deviceId)), false)
    assert.equal(await host.invoke('keychain_get', { key: MLS_DEVICE_KEY }), null)
  })
})
