import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { CoreHost, freshHome } from '../../../test/support/core-host'
import { keychainStorage, pageStorage, SecureStorageError } from './secure-storage'

// A fake invoke: a keychain in a map, or scripted failures per command.
function fakeShell(failures: Record<string, unknown> = {}) {
  const entries = new Map<string, string>()
  const calls: [string, object | undefined][] = []
  const call = async <T>(cmd: string, args?: object): Promise<T> => {
    calls.push([cmd, args])
    if (cmd in failures) throw failures[cmd]
    const { key, value } = args as { key: string; value?: string }
    if (cmd === 'keychain_get') return (entries.get(key) ?? null) as T
    if (cmd === 'keychain_set') entries.set(key, value as string)
    if (cmd === 'keychain_delete') entries.delete(key)
    return null as T
  }
  return { call, calls, entries }
}

describe('keychain storage', () => {
  test('absent, present, replaced, deleted', async () => {
    const shell = fakeShell()
    const s = keychainStorage(shell.call)
    assert.equal(await s.secureGet('zelk.token'), null)
    await s.secureSet('zelk.token', 'a')
    await s.secureSet('zelk.token', 'b')
    assert.equal(await s.secureGet('zelk.token'), 'b')
    await s.secureDel('zelk.token')
    await s.secureDel('zelk.token')
    assert.equal(await s.secureGet('zelk.token'), null)
    assert.deepEqual(shell.calls[1], ['keychain_set', { key: 'zelk.token', value: 'a' }])
  })

  const FAILURES: [name: string, err: unknown, code: string, message: string][] = [
    ['locked store', { code: 'keychain', message: 'keychain: the collection is locked' }, 'keychain', 'keychain: the collection is locked'],
    ['bad key', { code: 'invalid_input', message: 'invalid input: nope' }, 'invalid_input', 'invalid input: nope'],
    [
      'shell refusal',
      'invalid args `key` for command `keychain_get`: missing',
      'storage',
      'invalid args `key` for command `keychain_get`: missing',
    ],
  ]
  for (const [name, err, code, message] of FAILURES) {
    test(`a failed store is not an absent entry: ${name}`, async () => {
      const s = keychainStorage(fakeShell({ keychain_get: err, keychain_set: err, keychain_delete: err }).call)
      for (const op of [() => s.secureGet('zelk.token'), () => s.secureSet('zelk.token', 'v'), () => s.secureDel('zelk.token')]) {
        await assert.rejects(
          op(),
          (e: unknown) => e instanceof SecureStorageError && e.code === code && e.message === message && e.cause === err,
        )
      }
    })
  }
})

describe('keychain storage over the real shell', () => {
  test("what the page stores fits, and the shell's refusal of a larger value reaches the caller", async () => {
    const home = freshHome()
    const host = new CoreHost({
      PATH: process.env.PATH,
      HOME: home.home,
      XDG_DATA_HOME: home.dataHome,
      WEBSHELL_CREDENTIAL_STORE: 'memory',
    })
    try {
      const s = keychainStorage(host.invoke)
      // A session token, a device id of the longest kind the server hands out, a 32-byte key in base64.
      const token = 'Q'.repeat(43)
      await s.secureSet('zelk.token', token)
      await s.secureSet('zelk.mls.device', 'd'.repeat(64))
      await s.secureSet('zelk.datakey.u1', btoa(String.fromCharCode(...new Uint8Array(32).fill(7))))
      await assert.rejects(
        s.secureSet('zelk.token', 'x'.repeat(10 << 20)),
        (e: unknown) =>
          e instanceof SecureStorageError &&
          e.code === 'invalid_input' &&
          e.message === 'invalid input: a keychain value is at most 8192 bytes',
      )
      assert.equal(await s.secureGet('zelk.token'), token)
    } finally {
      await host.close()
      home.remove()
    }
  })
})

describe('page storage fallback', () => {
  test('reads, writes, deletes and reports a throwing storage', async () => {
    const map = new Map<string, string>()
    const s = pageStorage(() => ({
      getItem: (k) => map.get(k) ?? null,
      setItem: (k, v) => void map.set(k, v),
      removeItem: (k) => void map.delete(k),
    }))
    assert.equal(await s.secureGet('zelk.token'), null)
    await s.secureSet('zelk.token', 't')
    assert.equal(await s.secureGet('zelk.token'), 't')
    await s.secureDel('zelk.token')
    assert.equal(map.size, 0)
    const broken = pageStorage(() => {
      throw new Error('SecurityError: storage is disabled')
    })
    await assert.rejects(broken.secureGet('zelk.token'), (e: unknown) => e instanceof SecureStorageError && e.code === 'storage')
  })
})
