// Start-up and sign-out over fakes: the order of steps, the one delete-and-re-register recovery, the
// stop on an unreadable database, the device id in secure storage, and the release of the device when
// a later step fails.
import assert from 'node:assert/strict'
import { beforeEach, describe, test } from 'node:test'
import type { HttpSealedServer } from '@/platform/sealed/server'
import { DesktopCoreDevice } from './core-device'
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
import type { Registration } from './types'

const WRONG_KEY = { code: 'database_key', message: "the database key does not open this device's database" }
const MISMATCH = { code: 'identity_mismatch', message: 'the stored identity is not u1/d1' }
const DAMAGED = { code: 'database_damaged', message: "the device's database is damaged: 2 of 40 pages fail their check" }

// The stored message the server answers a sealed post with; the sealed post has no sender.
const SEALED_STORED = { id: 'm1', seq: 1, senderId: null, kind: 'mls', deletedAt: null, createdAt: '2024-01-01T00:00:00.000Z' }

let log: string[]
let registrations: Registration[]
let openFailures: unknown[]
let stored: Map<string, string>
let engineFailure: Error | null
let engines: (MlsEngine & { options: MlsEngineOptions; started: Registration[] })[]

const invoke = (async (cmd: string, args?: { name?: string }) => {
  log.push(`${cmd} ${args?.name ?? ''}`.trim())
  if (cmd === 'core_signature_key') return Buffer.alloc(32, 1).toString('base64url')
  return null
}) as Invoke

const api = {
  async call(method: string, path: string, body?: unknown): Promise<any> {
    log.push(`${method} ${path} ${JSON.stringify(body ?? null)}`)
    if (path === '/mls/devices') {
      const next = registrations.shift()
      if (!next) throw Object.assign(new Error('error'), { status: 500, code: 'error' })
      return next
    }
    return new Promise(() => {}) // sealed requests stay pending: the wallet works in the background
  },
  async callWithoutSession(method: string, path: string, body?: unknown): Promise<any> {
    log.push(`anonymous ${method} ${path}`)
    const post = body as { body: string; clientId: string }
    return { ...SEALED_STORED, chatId: path.split('/')[3], clientId: post.clientId, body: post.body }
  },
}

const adapter: DeviceAdapter = {
  async openDevice(name, userId, deviceId) {
    log.push(`open ${name} ${userId} ${deviceId}`)
    const failure = openFailures.shift()
    if (failure) throw failure
    return new DesktopCoreDevice(name, { userId, deviceId }, invoke)
  },
  async deleteDevice(name) {
    log.push(`delete ${name}`)
    throw new Error('deleting failed') // ignored by its callers
  },
}

const storage: SecureStorage = {
  async get(key) {
    return stored.get(key) ?? null
  },
  async set(key, value) {
    log.push(`set ${key}=${value}`)
    if (value === 'fail') throw new Error('keychain')
    stored.set(key, value)
  },
  async del(key) {
    log.push(`del ${key}`)
    stored.delete(key)
  },
}

const hooks: MlsHooks = { unsentText: () => null, unsentMedia: () => null, unsentSticker: () => null, secretText: () => null }

const deps = {
  storage,
  loadAdapter: async () => adapter,
  createEngine(options: MlsEngineOptions) {
    const engine = {
      options,
      started: [] as Registration[],
      deviceId: options.deviceId,
      device: options.device,
      async start(r: Registration) {
        log.push('engine start')
        engine.started.push(r)
        if (engineFailure) throw engineFailure
      },
    }
    engines.push(engine)
    return engine
  },
}

const reg = (deviceId: string): Registration => ({ deviceId, keyPackages: 3, keyPackageStock: 20 })

beforeEach(() => {
  log = []
  registrations = [reg('d1'), reg('d2')]
  openFailures = []
  stored = new Map()
  engineFailure = null
  engines = []
})

describe('startMls', () => {
  test('registers, opens mls-<id>, stores the id, starts the engine, then the sealed sender', async () => {
    const { chats, device } = await startMls(api, 'u1', hooks, {}, deps)
    await new Promise((r) => setImmediate(r))
    assert.deepEqual(log, [
      'POST /mls/devices {"replace":false}',
      'open mls-d1 u1 d1',
      'set zelk.mls.device=d1',
      'engine start',
      'core_signature_key mls-d1',
      `POST /sealed/certificate {"signatureKey":"${Buffer.alloc(32, 1).toString('base64url')}"}`,
    ])
    assert.equal(chats, engines[0])
    assert.equal(device.name, 'mls-d1')
    const { options } = engines[0]!
    assert.equal(options.userId, 'u1')
    assert.equal(options.deviceId, 'd1')
    assert.equal(options.device, device)
    assert.equal(options.hooks, hooks)
    assert.deepEqual(engines[0]!.started, [reg('d1')])
  })

  test('sealed posts go without the session; other sealed calls with it', async () => {
    await startMls(api, 'u1', hooks, {}, deps)
    const server = (engines[0]!.options.sealed as unknown as { server: HttpSealedServer }).server
    const token = { keyId: 'k', nonce: 'n', signature: 's' }
    const stored = await server.sendSealed('c1', Uint8Array.of(1), 'cl', 2, new Uint8Array(32), token)
    assert.ok(log.includes('anonymous POST /sealed/chats/c1/messages'))
    assert.deepEqual(stored, { ...SEALED_STORED, chatId: 'c1', clientId: 'cl', body: 'AQ==' })
  })

  test('a database holding another identity is deleted and replaced once by a new server device', async () => {
    openFailures = [MISMATCH]
    const { device } = await startMls(api, 'u1', hooks, {}, deps)
    assert.deepEqual(log.slice(0, 6), [
      'POST /mls/devices {"replace":false}',
      'open mls-d1 u1 d1',
      'delete mls-d1',
      'POST /mls/devices {"replace":true}',
      'open mls-d2 u1 d2',
      'set zelk.mls.device=d2',
    ])
    assert.equal(device.name, 'mls-d2')
    assert.deepEqual(engines[0]!.started, [reg('d2')])
  })

  test('a second mismatch is thrown after exactly one re-registration', async () => {
    openFailures = [MISMATCH, MISMATCH]
    await assert.rejects(startMls(api, 'u1', hooks, {}, deps), (e) => e === MISMATCH)
    assert.equal(log.filter((l) => l.startsWith('POST /mls/devices')).length, 2)
    assert.equal(stored.size, 0)
  })

  // Decided on the code: the texts alone (a message that merely mentions a database key) decide nothing.
  const UNREADABLE: [name: string, failure: unknown, reason: string][] = [
    ['wrong key', WRONG_KEY, 'key'],
    ['damaged', DAMAGED, 'damaged'],
  ]
  for (const [name, failure, reason] of UNREADABLE) {
    test(`an unreadable database (${name}) stops the start: nothing deleted, no new device`, async () => {
      openFailures = [failure]
      await assert.rejects(startMls(api, 'u1', hooks, {}, deps), (e: unknown) => {
        assert.ok(e instanceof DeviceUnreadableError)
        assert.equal(e.unreadable, reason)
        assert.equal(e.code, (failure as { code: string }).code)
        return true
      })
      assert.deepEqual(log, ['POST /mls/devices {"replace":false}', 'open mls-d1 u1 d1'])
      assert.equal(engines.length, 0)
      assert.equal(stored.size, 0)
    })
  }

  test("the user's choice of a new device registers one in place of the unreadable one", async () => {
    registrations = [reg('d2')]
    const { device } = await startMls(api, 'u1', hooks, {}, { ...deps, newDevice: true })
    assert.deepEqual(log.slice(0, 3), ['POST /mls/devices {"replace":true}', 'open mls-d2 u1 d2', 'set zelk.mls.device=d2'])
    assert.equal(device.name, 'mls-d2')
  })

  test('any other opening error is thrown without recovery', async () => {
    const failure = { code: 'storage', message: 'storage: the database key could not be applied' }
    openFailures = [failure]
    await assert.rejects(startMls(api, 'u1', hooks, {}, deps), (e) => e === failure)
    assert.deepEqual(log, ['POST /mls/devices {"replace":false}', 'open mls-d1 u1 d1'])
  })

  const LATER: [name: string, arrange: () => void][] = [
    ['late-1 the engine fails to start', () => (engineFailure = new Error('welcomes'))],
    ['late-2 the device id cannot be stored', () => (registrations = [reg('fail')])],
  ]
  for (const [name, arrange] of LATER) {
    test(`${name}: the device is released and the failure thrown`, async () => {
      arrange()
      await assert.rejects(startMls(api, 'u1', hooks, {}, deps))
      assert.ok(
        log.some((l) => l.startsWith('core_close_device mls-')),
        log.join('\n'),
      )
      assert.equal(
        log.some((l) => l.startsWith('POST /sealed/')),
        false,
      )
    })
  }
})

describe('wipeMls', () => {
  test('with an engine: releases its device, deletes it and forgets the id', async () => {
    const { chats } = await startMls(api, 'u1', hooks, {}, deps)
    await new Promise((r) => setImmediate(r)) // let the wallet's first request go out
    log = []
    await wipeMls(chats, { storage, loadAdapter: async () => adapter })
    assert.deepEqual(log, ['core_close_device mls-d1', 'delete mls-d1', 'del zelk.mls.device'])
    assert.equal(stored.size, 0)
  })

  test('without an engine: the id comes from secure storage', async () => {
    stored.set('zelk.mls.device', 'd7')
    await wipeMls(null, { storage, loadAdapter: async () => adapter })
    assert.deepEqual(log, ['delete mls-d7', 'del zelk.mls.device'])
  })

  test('without any id nothing is deleted', async () => {
    await wipeMls(null, { storage, loadAdapter: async () => adapter })
    assert.deepEqual(log, ['del zelk.mls.device'])
  })
})
