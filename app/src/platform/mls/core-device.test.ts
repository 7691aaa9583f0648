// The core adapter over a fake invoke: the command and arguments of each method, byte conversions
// both ways, and failures passed through unchanged.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { deleteDevice, DesktopCoreDevice, openDevice } from './core-device'
import { type Invoke } from '@/platform/desktop/commands'

const u = (s: string) => Buffer.from(s).toString('base64url')
const B = (s: string) => new Uint8Array(Buffer.from(s))
const G = u('chat-1') // the group id of chat "chat-1": its UTF-8 bytes
const ME = { userId: 'u1', deviceId: 'd1' }
const OTHER = { userId: 'u2', deviceId: 'd2' }

function fake(answer: unknown) {
  const calls: [string, unknown][] = []
  const invoke = (async (cmd: string, args?: object) => {
    calls.push([cmd, args])
    return answer
  }) as Invoke
  return { calls, device: new DesktopCoreDevice('mls-d1', ME, invoke) }
}

const WIRE_ENTRY = {
  chatId: 'chat-1',
  seq: 3,
  kind: 'message',
  senderUserId: 'u2',
  senderDeviceId: 'd2',
  sentAtMs: -5,
  body: u('hello'),
  senderSignatureKey: u('key'),
  sealed: true,
}
const ENTRY = { ...WIRE_ENTRY, body: B('hello'), senderSignatureKey: B('key') }

type Row = [method: string, run: (d: DesktopCoreDevice) => Promise<unknown>, cmd: string, args: object, answer: unknown, want: unknown]
const ROWS: Row[] = [
  ['keyPackage', (d) => d.keyPackage(), 'core_key_package', {}, u('kp'), B('kp')],
  ['signatureKey', (d) => d.signatureKey(), 'core_signature_key', {}, u('sk'), B('sk')],
  ['createGroup', (d) => d.createGroup('chat-1'), 'core_create_group', { groupId: G }, null, null],
  [
    'commitChange',
    (d) => d.commitChange('chat-1', [B('k')], [OTHER], B('{"v":1}')),
    'core_commit_change',
    { groupId: G, keyPackages: [u('k')], removed: [OTHER], change: u('{"v":1}') },
    { commit: u('c'), welcome: null },
    { commit: B('c'), welcome: null },
  ],
  ['discardPendingCommit', (d) => d.discardPendingCommit('chat-1'), 'core_discard_pending_commit', { groupId: G }, null, null],
  ['encrypt', (d) => d.encrypt('chat-1', B('pt')), 'core_encrypt', { groupId: G, plaintext: u('pt') }, u('ct'), B('ct')],
  ['epoch', (d) => d.epoch('chat-1'), 'core_epoch', { groupId: G }, 7, 7],
  ['members', (d) => d.members('chat-1'), 'core_members', { groupId: G }, [ME, OTHER], [ME, OTHER]],
  [
    'exportSecret',
    (d) => d.exportSecret('chat-1', 'vesket delivery token v1', B('chat-1'), 32),
    'core_export_secret',
    { groupId: G, label: 'vesket delivery token v1', context: G, length: 32 },
    u('s'),
    B('s'),
  ],
  [
    'exportPendingSecret',
    (d) => d.exportPendingSecret('chat-1', 'L', B('x'), 32),
    'core_export_pending_secret',
    { groupId: G, label: 'L', context: u('x'), length: 32 },
    u('s'),
    B('s'),
  ],
  ['isActive', (d) => d.isActive('chat-1'), 'core_is_active', { groupId: G }, true, true],
  ['joinChat', (d) => d.joinChat('chat-1', B('w'), 9), 'core_join_chat', { chatId: 'chat-1', welcome: u('w'), throughSeq: 9 }, null, null],
  [
    'rejoinChat',
    (d) => d.rejoinChat('chat-1', B('w'), 9, 3, [ME]),
    'core_rejoin_chat',
    { chatId: 'chat-1', welcome: u('w'), throughSeq: 9, epoch: 3, members: [ME] },
    null,
    null,
  ],
  [
    'receive',
    (d) => d.receive('chat-1', 3, -5, B('m'), true),
    'core_receive',
    { chatId: 'chat-1', seq: 3, sentAtMs: -5, message: u('m'), sealed: true },
    WIRE_ENTRY,
    ENTRY,
  ],
  [
    'receive handled',
    (d) => d.receive('chat-1', 3, 1, B('m'), false),
    'core_receive',
    { chatId: 'chat-1', seq: 3, sentAtMs: 1, message: u('m'), sealed: false },
    null,
    null,
  ],
  [
    'commitAccepted',
    (d) => d.commitAccepted('chat-1', 3, 1),
    'core_commit_accepted',
    { chatId: 'chat-1', seq: 3, sentAtMs: 1 },
    { ...WIRE_ENTRY, senderSignatureKey: null },
    { ...ENTRY, senderSignatureKey: null },
  ],
  [
    'recordSent',
    (d) => d.recordSent('chat-1', 3, 1, B('b')),
    'core_record_sent',
    { chatId: 'chat-1', seq: 3, sentAtMs: 1, body: u('b') },
    false,
    false,
  ],
  [
    'record',
    (d) => d.record('chat-1', 3, 'skipped', null, null, 1, new Uint8Array()),
    'core_record',
    { chatId: 'chat-1', seq: 3, kind: 'skipped', senderUserId: null, senderDeviceId: null, sentAtMs: 1, body: '' },
    true,
    true,
  ],
  [
    'history',
    (d) => d.history('chat-1', null, 200),
    'core_history',
    { chatId: 'chat-1', beforeSeq: null, limit: 200 },
    [WIRE_ENTRY],
    [ENTRY],
  ],
  ['handledThrough', (d) => d.handledThrough('chat-1'), 'core_handled_through', { chatId: 'chat-1' }, 12, 12],
]

describe('one command per method, name first, bytes as base64url', () => {
  for (const [method, run, cmd, args, answer, want] of ROWS) {
    test(method, async () => {
      const { calls, device } = fake(answer)
      assert.deepEqual(await run(device), want)
      assert.deepEqual(calls, [[cmd, { name: 'mls-d1', ...args }]])
      assert.deepEqual(Object.keys(calls[0]![1] as object), ['name', ...Object.keys(args)])
    })
  }
})

describe('opening, failures and release', () => {
  test("openDevice answers a device whose identity is the shell's answer", async () => {
    const calls: unknown[] = []
    const device = await openDevice('mls-d1', 'u1', 'd1', (async (cmd: string, args?: object) => {
      calls.push([cmd, args])
      return ME
    }) as Invoke)
    assert.deepEqual(calls, [['core_open_device', { name: 'mls-d1', userId: 'u1', deviceId: 'd1' }]])
    assert.deepEqual(device.identity, ME)
    assert.equal(device.name, 'mls-d1')
  })

  test('a command error and an argument failure reach the caller unchanged', async () => {
    for (const failure of [{ code: 'unknown_group', message: 'unknown group' }, 'invalid args `groupId` for command `core_epoch`: x']) {
      const device = new DesktopCoreDevice('mls-d1', ME, (async () => {
        throw failure
      }) as Invoke)
      await assert.rejects(device.epoch('chat-1'), (e) => e === failure)
    }
  })

  test('release and deleteDevice ignore failures, synchronous ones included', async () => {
    const calls: string[] = []
    const failing = ((cmd: string) => {
      calls.push(cmd)
      if (cmd === 'core_close_device') throw new Error('gone')
      return Promise.reject(new Error('busy'))
    }) as Invoke
    new DesktopCoreDevice('mls-d1', ME, failing).release()
    new DesktopCoreDevice('mls-d1', ME, (async () => Promise.reject(new Error('x'))) as Invoke).release()
    await deleteDevice('mls-d1', failing)
    assert.deepEqual(calls, ['core_close_device', 'core_delete_device'])
  })
})
