// The desktop's MLS device: each operation is one `core_` command of the shell, with byte strings
// crossing as unpadded base64url and a chat's group id being its id's UTF-8 bytes.
import { fromBase64Url, invoke as bridgeInvoke, toBase64Url } from '@/platform/desktop/bridge'
import type { CommandAnswer, CommandArgs, CommandName, Invoke, WireCommitMessages, WireHistoryEntry } from '@/platform/desktop/commands'
import { utf8 } from '@/shared/lib/bytes'
import type { CommitMessages, HistoryEntry, MlsDevice } from './types'
import type { DeviceRef, EntryKind } from '@/platform/desktop/commands'

/** The commands that address an open device by its `name`, and their arguments after it. */
type DeviceCommand = { [C in CommandName]: CommandArgs<C> extends { name: string } ? C : never }[CommandName]
type DeviceArgs<C extends DeviceCommand> = Omit<CommandArgs<C>, 'name'>

const b64 = toBase64Url
const group = (groupId: string) => b64(utf8(groupId))

function entryOf(wire: WireHistoryEntry): HistoryEntry {
  return {
    ...wire,
    body: fromBase64Url(wire.body),
    senderSignatureKey: wire.senderSignatureKey === null ? null : fromBase64Url(wire.senderSignatureKey),
  }
}

function commitOf(wire: WireCommitMessages): CommitMessages {
  return { commit: fromBase64Url(wire.commit), welcome: wire.welcome === null ? null : fromBase64Url(wire.welcome) }
}

/**
 * One open device of the shell, addressed by its database name. Failing commands reject with what
 * the bridge rejects with: the command's error object ({code, message}) or the argument-failure text.
 */
export class DesktopCoreDevice implements MlsDevice {
  constructor(
    readonly name: string,
    readonly identity: DeviceRef,
    private readonly invoke: Invoke = bridgeInvoke,
  ) {}

  private run<C extends DeviceCommand>(
    cmd: C,
    ...[args]: Record<never, never> extends DeviceArgs<C> ? [args?: DeviceArgs<C>] : [args: DeviceArgs<C>]
  ): Promise<CommandAnswer<C>> {
    // Every device command's arguments are `name` and the rest; the map above checks the rest.
    const call = this.invoke as (cmd: C, args: object) => Promise<CommandAnswer<C>>
    return call(cmd, { name: this.name, ...args })
  }

  async keyPackage(): Promise<Uint8Array> {
    return fromBase64Url(await this.run('core_key_package'))
  }

  async signatureKey(): Promise<Uint8Array> {
    return fromBase64Url(await this.run('core_signature_key'))
  }

  createGroup(groupId: string): Promise<unknown> {
    return this.run('core_create_group', { groupId: group(groupId) })
  }

  async commitChange(groupId: string, keyPackages: Uint8Array[], removed: DeviceRef[], change: Uint8Array): Promise<CommitMessages> {
    const args = { groupId: group(groupId), keyPackages: keyPackages.map(b64), removed, change: b64(change) }
    return commitOf(await this.run('core_commit_change', args))
  }

  discardPendingCommit(groupId: string): Promise<unknown> {
    return this.run('core_discard_pending_commit', { groupId: group(groupId) })
  }

  async encrypt(groupId: string, plaintext: Uint8Array): Promise<Uint8Array> {
    return fromBase64Url(await this.run('core_encrypt', { groupId: group(groupId), plaintext: b64(plaintext) }))
  }

  epoch(groupId: string): Promise<number> {
    return this.run('core_epoch', { groupId: group(groupId) })
  }

  members(groupId: string): Promise<DeviceRef[]> {
    return this.run('core_members', { groupId: group(groupId) })
  }

  async exportSecret(groupId: string, label: string, context: Uint8Array, length: number): Promise<Uint8Array> {
    const args = { groupId: group(groupId), label, context: b64(context), length }
    return fromBase64Url(await this.run('core_export_secret', args))
  }

  async exportPendingSecret(groupId: string, label: string, context: Uint8Array, length: number): Promise<Uint8Array> {
    const args = { groupId: group(groupId), label, context: b64(context), length }
    return fromBase64Url(await this.run('core_export_pending_secret', args))
  }

  isActive(groupId: string): Promise<boolean> {
    return this.run('core_is_active', { groupId: group(groupId) })
  }

  joinChat(chatId: string, welcome: Uint8Array, throughSeq: number): Promise<null> {
    return this.run('core_join_chat', { chatId, welcome: b64(welcome), throughSeq })
  }

  rejoinChat(chatId: string, welcome: Uint8Array, throughSeq: number, epoch: number, members: DeviceRef[]): Promise<null> {
    return this.run('core_rejoin_chat', { chatId, welcome: b64(welcome), throughSeq, epoch, members })
  }

  async receive(chatId: string, seq: number, sentAtMs: number, message: Uint8Array, sealed: boolean): Promise<HistoryEntry | null> {
    const answer = await this.run('core_receive', { chatId, seq, sentAtMs, message: b64(message), sealed })
    return answer === null ? null : entryOf(answer)
  }

  async commitAccepted(chatId: string, seq: number, sentAtMs: number): Promise<HistoryEntry> {
    return entryOf(await this.run('core_commit_accepted', { chatId, seq, sentAtMs }))
  }

  recordSent(chatId: string, seq: number, sentAtMs: number, body: Uint8Array): Promise<boolean> {
    return this.run('core_record_sent', { chatId, seq, sentAtMs, body: b64(body) })
  }

  record(
    chatId: string,
    seq: number,
    kind: EntryKind,
    senderUserId: string | null,
    senderDeviceId: string | null,
    sentAtMs: number,
    body: Uint8Array,
  ): Promise<boolean> {
    return this.run('core_record', { chatId, seq, kind, senderUserId, senderDeviceId, sentAtMs, body: b64(body) })
  }

  async history(chatId: string, beforeSeq: number | null, limit: number): Promise<HistoryEntry[]> {
    return (await this.run('core_history', { chatId, beforeSeq, limit })).map(entryOf)
  }

  handledThrough(chatId: string): Promise<number> {
    return this.run('core_handled_through', { chatId })
  }

  /** Closes the device; a failure is ignored and not waited for. */
  release(): void {
    try {
      this.run('core_close_device').catch(() => {})
    } catch {
      // An invoke that throws at once is ignored the same way.
    }
  }
}

/** Opens (creating when new) the device database `name` for this user's device. */
export async function openDevice(
  name: string,
  userId: string,
  deviceId: string,
  invoke: Invoke = bridgeInvoke,
): Promise<DesktopCoreDevice> {
  const identity = await invoke('core_open_device', { name, userId, deviceId })
  return new DesktopCoreDevice(name, identity, invoke)
}

/** Deletes a device with its database and key; a failure is ignored. */
export async function deleteDevice(name: string, invoke: Invoke = bridgeInvoke): Promise<void> {
  try {
    await invoke('core_delete_device', { name })
  } catch {
    // Nothing to do: a device that cannot be deleted now is replaced all the same.
  }
}
