// The page's command map against the shell's dispatcher, driven through vesket-core-host: every name
// the page may call is one the shell knows, every argument key the page sends is the one the shell
// reads, and nothing the shell requires is missing from the map. The host is required: build it with
//   cmake --build build --target vesket-core-host
// or point VESKET_CORE_HOST at a built one.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'

import { CoreHost, freshHome } from '../../../test/support/core-host'
import type { CommandArgs, CommandName, Invoke, Labels } from './commands'

const LABELS: Labels = {
  appName: 'Vesket',
  about: 'About',
  settings: 'Settings',
  hide: 'Hide',
  quit: 'Quit',
  edit: 'Edit',
  undo: 'Undo',
  redo: 'Redo',
  cut: 'Cut',
  copy: 'Copy',
  paste: 'Paste',
  selectAll: 'Select All',
  chats: 'Chats',
  newChat: 'New Chat',
  closeWindow: 'Close Window',
  window: 'Window',
  minimize: 'Minimize',
  show: 'Show',
  unread: '{n} unread',
}

// A device name and a keychain key that break the commands' own rules: each full call is refused by
// its body ("invalid_input") before it opens a database or touches the credential store.
const name = 'not a device'
const key = 'not a key'
const bytes = 'Zw'
const ref = { userId: 'u1', deviceId: 'd1' }
const group = { name, groupId: bytes }
const secret = { ...group, label: 'vesket delivery token v1', context: '', length: 32 }

/** One full argument object per command; the compiler holds it to the map, member for member. */
const SAMPLES: { [C in CommandName]: CommandArgs<C> } = {
  core_open_device: { name, userId: 'u1', deviceId: 'd1' },
  core_close_device: { name },
  core_delete_device: { name },
  core_key_package: { name },
  core_signature_key: { name },
  core_create_group: group,
  core_add_members: { ...group, keyPackages: [bytes] },
  core_commit_change: { ...group, keyPackages: [bytes], removed: [ref], change: bytes },
  core_remove_members: { ...group, members: [ref] },
  core_merge_pending_commit: group,
  core_discard_pending_commit: group,
  core_join: { name, welcome: bytes },
  core_encrypt: { ...group, plaintext: bytes },
  core_process: { name, message: bytes },
  core_epoch: group,
  core_member_keys: group,
  core_members: group,
  core_export_secret: secret,
  core_export_pending_secret: secret,
  core_is_active: group,
  core_join_chat: { name, chatId: 'chat-1', welcome: bytes, throughSeq: 0 },
  core_rejoin_chat: { name, chatId: 'chat-1', welcome: bytes, throughSeq: 0, epoch: 1, members: [ref] },
  core_receive: { name, chatId: 'chat-1', seq: 1, sentAtMs: 0, message: bytes, sealed: false },
  core_commit_accepted: { name, chatId: 'chat-1', seq: 1, sentAtMs: 0 },
  core_record_sent: { name, chatId: 'chat-1', seq: 1, sentAtMs: 0, body: bytes },
  core_record: { name, chatId: 'chat-1', seq: 1, kind: 'skipped', senderUserId: null, senderDeviceId: null, sentAtMs: 0, body: bytes },
  core_history: { name, chatId: 'chat-1', beforeSeq: null, limit: 10 },
  core_handled_through: { name, chatId: 'chat-1' },
  link_begin: {},
  link_code_url: { linkId: 'link-0001' },
  link_complete: { linkId: 'link-0001', userId: 'u1', sealed: bytes },
  link_cancel: {},
  keychain_get: { key },
  keychain_set: { key, value: 'v' },
  keychain_delete: { key },
  shell_set_labels: { labels: LABELS },
  shell_set_unread: { count: 0 },
  shell_notify: { title: 'title', body: 'body' },
  shell_install_update: {},
  shell_app_info: {},
}

/** Arguments the page may leave out; the shell reads them as no value. */
const OPTIONAL = new Set(['core_history beforeSeq', 'core_record senderUserId', 'core_record senderDeviceId'])
/** A full call would raise a desktop notification: only its argument reading is checked. */
const NOT_RUN = new Set<CommandName>(['shell_notify'])

let host: CoreHost
let home: ReturnType<typeof freshHome>
before(() => {
  home = freshHome()
  host = new CoreHost({
    PATH: process.env.PATH,
    HOME: home.home,
    XDG_DATA_HOME: home.dataHome,
    WEBSHELL_CREDENTIAL_STORE: 'memory',
  })
})
after(async () => {
  await host?.close()
  home?.remove()
})

describe('every command of the map as the shell reads it', () => {
  for (const [cmd, args] of Object.entries(SAMPLES) as [CommandName, Record<string, unknown>][]) {
    test(cmd, async () => {
      // A plain-text rejection is the shell refusing the call itself: an unknown name or unread argument.
      if (!NOT_RUN.has(cmd)) {
        const answer = await host.call(cmd, args)
        assert.ok(!('err' in answer) || typeof answer.err === 'object', `${cmd}: ${JSON.stringify(answer)}`)
      }
      for (const left of Object.keys(args)) {
        const { [left]: _, ...rest } = args
        const answer = await host.call(cmd, rest)
        if (OPTIONAL.has(`${cmd} ${left}`)) {
          assert.ok(!('err' in answer) || typeof answer.err === 'object', `${cmd} without ${left}: ${JSON.stringify(answer)}`)
        } else {
          assert.deepEqual(answer, {
            err: `invalid args \`${left}\` for command \`${cmd}\`: command ${cmd} missing required key ${left}`,
          })
        }
      }
    })
  }

  test('a name outside the map is not a command', async () => {
    assert.deepEqual(await host.call('Core_epoch', SAMPLES.core_epoch), { err: 'Command Core_epoch not found' })
  })
})

// Checked by the compiler only: what the map refuses.
// eslint-disable-next-line @typescript-eslint/no-unused-vars -- never called: the type check reads its body
function refusedByTheMap(invoke: Invoke): void {
  // @ts-expect-error an unknown command
  void invoke('core_frobnicate', { name })
  // @ts-expect-error a required argument left out
  void invoke('core_receive', { name, chatId: 'c', seq: 1, sentAtMs: 0, message: bytes })
  // @ts-expect-error an argument of the wrong type
  void invoke('shell_set_unread', { count: '3' })
  // @ts-expect-error a command with arguments called without them
  void invoke('keychain_get')
  // @ts-expect-error the answer's type comes from the command
  const wrong: Promise<number> = invoke('keychain_get', { key })
  void wrong
}
