import { before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import type * as Bridge from './bridge'

// A stand-in for the shell's marker: scripted command outcomes, live subscriptions, recorded calls.
class FakeShell {
  calls: [cmd: string, args: object][] = []
  outcomes = new Map<string, { ok: unknown } | { err: unknown }>()
  subs = new Map<number, { event: string; handler: (payload: unknown) => void }>()
  unlistened: [event: string, id: number][] = []
  private nextId = 1

  invoke(cmd: string, args: object): Promise<unknown> {
    this.calls.push([cmd, args])
    const outcome = this.outcomes.get(cmd)
    if (outcome === undefined) return Promise.reject(`Command ${cmd} not found`)
    return 'ok' in outcome ? Promise.resolve(outcome.ok) : Promise.reject(outcome.err)
  }
  listen(event: string, handler: (payload: unknown) => void): Promise<number> {
    const id = this.nextId++
    this.subs.set(id, { event, handler })
    return Promise.resolve(id)
  }
  unlisten(event: string, id: number): Promise<void> {
    this.unlistened.push([event, id])
    // Like the real shell, the subscription ends a little later, not during the call.
    return new Promise((resolve) =>
      setImmediate(() => {
        this.subs.delete(id)
        resolve()
      }),
    )
  }
  /** Delivers as the shell does: the handler gets the payload and nothing else. */
  emit(event: string, payload: unknown, extra?: unknown): void {
    for (const sub of [...this.subs.values()]) {
      if (sub.event === event) (sub.handler as (...a: unknown[]) => void)(payload, extra)
    }
  }
}

// The marker must be in place before the bridge is first evaluated: isDesktop is fixed then.
const shell = new FakeShell()
;(globalThis as Record<string, unknown>).window = { __WEBSHELL_IPC__: shell }

describe('isDesktopError', () => {
  const CASES: [name: string, value: unknown, want: boolean][] = [
    ['command error', { code: 'unknown_group', message: 'unknown group' }, true],
    ['extra members', { code: 'x', message: 'y', extra: 1 }, true],
    ['empty strings', { code: '', message: '' }, true],
    ['argument failure string', 'invalid args `name` for command `core_open_device`: missing', false],
    ['null', null, false],
    ['undefined', undefined, false],
    ['numeric code', { code: 1, message: 'm' }, false],
    ['missing message', { code: 'x' }, false],
    ['null message', { code: 'x', message: null }, false],
    ['Error object', new Error('boom'), false],
  ]
  let bridge: typeof Bridge
  before(async () => {
    bridge = await import('./bridge')
  })
  for (const [name, value, want] of CASES) test(name, () => assert.equal(bridge.isDesktopError(value), want))
})

describe('base64url', () => {
  let bridge: typeof Bridge
  before(async () => {
    bridge = await import('./bridge')
  })
  const seq = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 37 + 11) & 0xff)

  const ENCODE: [name: string, bytes: Uint8Array, want: string][] = [
    ['empty', new Uint8Array(0), ''],
    ['one zero byte', new Uint8Array([0]), 'AA'],
    ['url-safe alphabet', new Uint8Array([0xfb, 0xff]), '-_8'],
    ['three bytes, no padding needed', new Uint8Array([0xfb, 0xef, 0xbe]), '----'],
    ['ascii', new TextEncoder().encode('vesket'), 'dmVza2V0'],
  ]
  for (const [name, bytes, want] of ENCODE) {
    test(`encode: ${name}`, () => {
      assert.equal(bridge.toBase64Url(bytes), want)
      assert.deepEqual(bridge.fromBase64Url(want), bytes)
    })
  }

  const LENGTHS: [bytes: number, chars: number][] = [
    [16, 22],
    [32, 43],
    [1, 2],
    [2, 3],
    [3, 4],
  ]
  for (const [bytes, chars] of LENGTHS) {
    test(`encode: ${bytes} bytes give ${chars} characters`, () => {
      const text = bridge.toBase64Url(seq(bytes))
      assert.equal(text.length, chars)
      assert.match(text, /^[A-Za-z0-9_-]*$/)
    })
  }

  test('encode: large input round-trips without overflowing the stack', () => {
    // Far more bytes than a function call takes arguments, which a single fromCharCode(...bytes) needs.
    const bytes = seq(1024 * 1024 + 1)
    const back = bridge.fromBase64Url(bridge.toBase64Url(bytes))
    assert.ok(Buffer.from(back).equals(Buffer.from(bytes)))
  })

  const DECODE: [name: string, text: string, want: number[]][] = [
    ['empty', '', []],
    ['url-safe', '-_8', [0xfb, 0xff]],
    ['standard "+" and "/"', '+/8', [0xfb, 0xff]],
    ['padding accepted', '-_8=', [0xfb, 0xff]],
    ['double padding accepted', 'AA==', [0]],
    ['non-zero trailing bits ignored', 'AB', [0]],
  ]
  for (const [name, text, want] of DECODE) {
    test(`decode: ${name}`, () => assert.deepEqual(bridge.fromBase64Url(text), Uint8Array.from(want)))
  }

  const INVALID: [name: string, text: string][] = [
    ['foreign character', 'AA*A'],
    ['lone final character', 'A'],
    ['five characters', 'AAAAA'],
    ['padding in the middle', 'AA=A'],
  ]
  for (const [name, text] of INVALID) {
    test(`decode refuses: ${name}`, () => assert.throws(() => bridge.fromBase64Url(text), { name: 'InvalidCharacterError' }))
  }
})

describe('invoke and listen on the desktop', () => {
  let bridge: typeof Bridge
  before(async () => {
    bridge = await import('./bridge')
  })

  test('the marker makes isDesktop true', () => assert.equal(bridge.isDesktop, true))

  test('invoke passes the command and arguments through and resolves with the answer', async () => {
    const info = { version: '0.1.0', ciphersuite: 'MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519', os: 'linux', updates: false }
    shell.outcomes.set('shell_app_info', { ok: info })
    shell.outcomes.set('core_close_device', { ok: null })
    assert.deepEqual(await bridge.invoke('shell_app_info'), info)
    assert.equal(await bridge.invoke('core_close_device', { name: 'alice' }), null)
    assert.deepEqual(shell.calls.slice(-2), [
      ['shell_app_info', {}],
      ['core_close_device', { name: 'alice' }],
    ])
  })

  test('a body failure rejects with the same error object', async () => {
    const err = { code: 'unknown_group', message: 'unknown group' }
    shell.outcomes.set('core_epoch', { err })
    const got: unknown = await bridge.invoke('core_epoch', { name: 'a', groupId: 'Zw' }).then(
      () => assert.fail('resolved'),
      (e: unknown) => e,
    )
    assert.equal(got, err)
    assert.ok(bridge.isDesktopError(got))
  })

  test('a shell failure rejects with the plain string', async () => {
    // A name the page's command map does not know, as a stale or hostile caller might send it.
    const untyped = bridge.invoke as unknown as (cmd: string) => Promise<unknown>
    const got: unknown = await untyped('no_such_command').then(
      () => assert.fail('resolved'),
      (e: unknown) => e,
    )
    assert.equal(got, 'Command no_such_command not found')
    assert.equal(bridge.isDesktopError(got), false)
  })

  test('overlapping calls each get their own answer', async () => {
    let release!: (v: unknown) => void
    const slow = new Promise((r) => (release = r))
    const original = shell.invoke.bind(shell)
    shell.invoke = (cmd, args) => (cmd === 'link_begin' ? slow : original(cmd, args))
    shell.outcomes.set('link_code_url', { ok: 'fast answer' })
    const order: string[] = []
    const a = bridge.invoke('link_begin').then((v) => order.push(String(v)))
    const b = bridge.invoke('link_code_url', { linkId: 'link-0001' }).then((v) => order.push(String(v)))
    await b
    release('slow answer')
    await a
    shell.invoke = original
    assert.deepEqual(order, ['fast answer', 'slow answer'])
  })

  test('listen hands the handler each payload alone, in order, until unsubscribed', async () => {
    const got: unknown[][] = []
    const unlisten = await bridge.listen('desktop:menu', (...args: unknown[]) => got.push(args))
    shell.emit('desktop:menu', 'new-chat', { id: 7 })
    shell.emit('desktop:update-ready', '0.2.0')
    shell.emit('desktop:menu', 'second')
    await unlisten()
    shell.emit('desktop:menu', 'after')
    assert.deepEqual(got, [['new-chat'], ['second']])
    assert.equal(shell.unlistened.length, 1)
    assert.equal(shell.unlistened[0]?.[0], 'desktop:menu')
  })

  test('unsubscribing stops delivery at once and unlistens only once', async () => {
    const got: unknown[] = []
    const other: unknown[] = []
    const before = shell.unlistened.length
    const unlisten = await bridge.listen('desktop:update-ready', (p) => got.push(p))
    await bridge.listen('desktop:update-ready', (p) => other.push(p))
    const ending = unlisten()
    // The shell has not confirmed yet, but this subscription must already be quiet.
    shell.emit('desktop:update-ready', '0.2.0')
    await Promise.all([ending, unlisten()])
    assert.deepEqual(got, [])
    assert.deepEqual(other, ['0.2.0'])
    assert.equal(shell.unlistened.length, before + 1)
  })
})
