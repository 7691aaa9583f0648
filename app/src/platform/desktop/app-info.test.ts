import { before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import type * as AppInfoModule from './app-info'

let answer: () => Promise<unknown> = async () => null
// In place before the bridge is first evaluated, so the page counts as hosted by the shell.
;(globalThis as Record<string, unknown>).window = {
  __WEBSHELL_IPC__: {
    invoke: (cmd: string) => (cmd === 'shell_app_info' ? answer() : Promise.reject(`Command ${cmd} not found`)),
    listen: async () => 1,
    unlisten: async () => {},
  },
}

describe('fetchAppInfo', () => {
  let mod: typeof AppInfoModule
  before(async () => {
    mod = await import('./app-info')
  })
  const INFO = { version: '0.1.0', ciphersuite: 'MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519', os: 'linux', updates: false }

  test('resolves with the shell answer', async () => {
    answer = async () => INFO
    assert.deepEqual(await mod.fetchAppInfo(), INFO)
  })

  const MALFORMED: [name: string, value: unknown][] = [
    ['null', null],
    ['a string', '0.1.0'],
    ['version missing', { ciphersuite: INFO.ciphersuite, os: 'linux', updates: false }],
    ['updates as text', { ...INFO, updates: 'false' }],
    ['numeric version', { ...INFO, version: 1 }],
  ]
  for (const [name, value] of MALFORMED) {
    test(`refuses an answer that is ${name}`, async () => {
      answer = async () => value
      await assert.rejects(mod.fetchAppInfo(), TypeError)
    })
  }

  test('passes a shell rejection through unchanged', async () => {
    const err = { code: 'shell', message: 'no window' }
    answer = () => Promise.reject(err)
    await assert.rejects(mod.fetchAppInfo(), (e) => e === err)
  })
})
