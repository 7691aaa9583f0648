// The shell's 40 commands as the page calls them: for each name, the argument object the page sends
// (camelCase keys) and the JSON answer the call resolves with. `invoke` is typed by this map, so a
// misspelt command, a missing argument or a wrong answer type fails to compile.

/** A byte string as it crosses the command boundary: unpadded URL-safe base64. */
export type Base64UrlBytes = string

/** A device of a user: the member unit of every MLS group. */
export interface DeviceRef {
  userId: string
  deviceId: string
}

/** The kinds of a stored history entry. */
export type EntryKind = 'message' | 'undecryptable' | 'commit' | 'removed' | 'notice' | 'skipped'

/** The answer of `shell_app_info`. */
export interface AppInfo {
  version: string
  ciphersuite: string
  os: string
  updates: boolean
}

/** `CommitMessages` as the shell answers it. */
export interface WireCommitMessages {
  commit: Base64UrlBytes
  welcome: Base64UrlBytes | null
}

/** `MemberKey` as the shell answers it. */
export interface WireMemberKey {
  device: DeviceRef
  signatureKey: Base64UrlBytes
}

/** `ProcessedMessage` as the shell answers it: an application message's bytes as text. */
export type WireProcessedMessage =
  | { kind: 'application'; sender: DeviceRef; senderSignatureKey: Base64UrlBytes; plaintext: Base64UrlBytes }
  | { kind: 'commit'; sender: DeviceRef; epoch: number; added: DeviceRef[]; removed: DeviceRef[] }
  | { kind: 'removed'; sender: DeviceRef }
  | { kind: 'proposal'; sender: DeviceRef }
  | { kind: 'own' }

/** `HistoryEntry` as the shell answers it. */
export interface WireHistoryEntry {
  chatId: string
  seq: number
  kind: EntryKind
  senderUserId: string | null
  senderDeviceId: string | null
  sentAtMs: number
  body: Base64UrlBytes
  senderSignatureKey: Base64UrlBytes | null
  sealed: boolean
}

/** The answer of `link_complete`. */
export interface CompletedLink {
  userId: string
  transferKey: Base64UrlBytes
}

/** The shell's own texts (window title, tray tooltip and menu), sent with `shell_set_labels`. */
export interface Labels {
  appName: string
  about: string
  settings: string
  hide: string
  quit: string
  edit: string
  undo: string
  redo: string
  cut: string
  copy: string
  paste: string
  selectAll: string
  chats: string
  newChat: string
  closeWindow: string
  window: string
  minimize: string
  show: string
  /** "{n}" stands for the unread count. */
  unread: string
}

type NoArgs = Record<string, never>
type Device = { name: string }
type Group = { name: string; groupId: Base64UrlBytes }
type Export = Group & { label: string; context: Base64UrlBytes; length: number }
type Command<A, R> = { args: A; answer: R }

/** Every command: its arguments and its answer. */
export interface DesktopCommands {
  core_open_device: Command<{ name: string; userId: string; deviceId: string }, DeviceRef>
  core_close_device: Command<Device, null>
  core_delete_device: Command<Device, null>
  core_key_package: Command<Device, Base64UrlBytes>
  core_signature_key: Command<Device, Base64UrlBytes>
  core_create_group: Command<Group, null>
  core_add_members: Command<Group & { keyPackages: Base64UrlBytes[] }, WireCommitMessages>
  core_commit_change: Command<Group & { keyPackages: Base64UrlBytes[]; removed: DeviceRef[]; change: Base64UrlBytes }, WireCommitMessages>
  core_remove_members: Command<Group & { members: DeviceRef[] }, WireCommitMessages>
  /** Answers the new epoch. */
  core_merge_pending_commit: Command<Group, number>
  core_discard_pending_commit: Command<Group, null>
  /** Answers the joined group's id. */
  core_join: Command<Device & { welcome: Base64UrlBytes }, Base64UrlBytes>
  core_encrypt: Command<Group & { plaintext: Base64UrlBytes }, Base64UrlBytes>
  core_process: Command<Device & { message: Base64UrlBytes }, WireProcessedMessage>
  core_epoch: Command<Group, number>
  core_member_keys: Command<Group, WireMemberKey[]>
  core_members: Command<Group, DeviceRef[]>
  core_export_secret: Command<Export, Base64UrlBytes>
  core_export_pending_secret: Command<Export, Base64UrlBytes>
  core_is_active: Command<Group, boolean>
  core_join_chat: Command<Device & { chatId: string; welcome: Base64UrlBytes; throughSeq: number }, null>
  core_rejoin_chat: Command<
    Device & { chatId: string; welcome: Base64UrlBytes; throughSeq: number; epoch: number; members: DeviceRef[] },
    null
  >
  core_receive: Command<
    Device & { chatId: string; seq: number; sentAtMs: number; message: Base64UrlBytes; sealed: boolean },
    WireHistoryEntry | null
  >
  core_commit_accepted: Command<Device & { chatId: string; seq: number; sentAtMs: number }, WireHistoryEntry>
  core_record_sent: Command<Device & { chatId: string; seq: number; sentAtMs: number; body: Base64UrlBytes }, boolean>
  core_record: Command<
    Device & {
      chatId: string
      seq: number
      kind: EntryKind
      senderUserId?: string | null
      senderDeviceId?: string | null
      sentAtMs: number
      body: Base64UrlBytes
    },
    boolean
  >
  core_history: Command<Device & { chatId: string; beforeSeq?: number | null; limit: number }, WireHistoryEntry[]>
  core_handled_through: Command<Device & { chatId: string }, number>
  /** Answers the link's public key. */
  link_begin: Command<NoArgs, Base64UrlBytes>
  /** Answers the link code URL. */
  link_code_url: Command<{ linkId: string }, string>
  link_complete: Command<{ linkId: string; userId: string; sealed: Base64UrlBytes }, CompletedLink>
  link_cancel: Command<NoArgs, null>
  keychain_get: Command<{ key: string }, string | null>
  keychain_set: Command<{ key: string; value: string }, null>
  keychain_delete: Command<{ key: string }, null>
  shell_set_labels: Command<{ labels: Labels }, null>
  shell_set_unread: Command<{ count: number }, null>
  shell_notify: Command<{ title: string; body: string }, null>
  /** Never resolves: it rejects, or the process ends to install the update. */
  shell_install_update: Command<NoArgs, never>
  shell_app_info: Command<NoArgs, AppInfo>
}

export type CommandName = keyof DesktopCommands
export type CommandArgs<C extends CommandName> = DesktopCommands[C]['args']
export type CommandAnswer<C extends CommandName> = DesktopCommands[C]['answer']

/** The arguments of `invoke` after the name: the argument object, which a command without arguments may leave out. */
export type CommandArgList<C extends CommandName> =
  Record<never, never> extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>]

/** The bridge's `invoke`, or a stand-in for it (a test double, a driver of the native host). */
export type Invoke = <C extends CommandName>(cmd: C, ...args: CommandArgList<C>) => Promise<CommandAnswer<C>>
