// The demo account's phone as a real second MLS device, so that the demo's end-to-end encrypted chat
// works as a real one does: the page's own chat engine under node, over a vesket-core-host of its own
// (a temporary home, keys kept in memory; or, when the server's state is saved, a home in the state's
// folder with the keys in a file there, so that the phone is the same device on the next run), signed in with the phone's session over HTTPS and the
// realtime connection, like any other client of this server. In the encrypted chat it founds the
// group, welcomes every device of the account that leaves key packages, greets the chat once a new
// device is in, and answers each text another device writes there.
//
// It starts when another device of the account first leaves key packages (on a local run the desktop
// program, and with it vesket-core-host, is built after the server started).
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { Agent } from 'undici'
import WebSocket from 'ws'
import { Api } from '../../app/src/platform/api/api.ts'
import { realtimeUrlOf } from '../../app/src/platform/api/config.ts'
import type { ServerEvent } from '../../app/src/platform/api/contract/realtime.ts'
import { connectRealtime, type RealtimeConnection, type SocketLike } from '../../app/src/platform/api/realtime.ts'
import type { Invoke } from '../../app/src/platform/desktop/commands.ts'
import { deleteDevice, openDevice, type DesktopCoreDevice } from '../../app/src/platform/mls/core-device.ts'
import { createMlsChats, type MlsChats } from '../../app/src/platform/mls/chat-engine.ts'
import { decodePayload } from '../../app/src/platform/mls/payload.ts'
import { startMls } from '../../app/src/platform/mls/start.ts'
import type { SealedSender } from '../../app/src/platform/sealed/sender.ts'
import type { DemoAccount } from './seed.ts'
import type { TestServer } from './server.ts'

/** Where scripts/build leaves the host, unless VESKET_CORE_HOST names another. */
export const DEFAULT_CORE_HOST = fileURLToPath(new URL('../../build/desktop/vesket-core-host', import.meta.url))

/** The phone's first line once another device of the account is in the chat. */
export const DEMO_GREETING = 'Hi from my phone 📱 Write here and it answers.'
/** The phone's answer to a text written on another device. */
export const demoAnswer = (text: string) => `📱 Got it on the phone: ${text}`

const HISTORY = 200

/** vesket-core-host as a child process: one JSON line per command, one per answer. */
class CoreHost {
  private readonly child: ChildProcessWithoutNullStreams
  private readonly waiting = new Map<number, (answer: { ok?: unknown; err?: unknown }) => void>()
  private readonly exited: Promise<void>
  private nextId = 1

  /** `credentials` is the file of the host's credential store; without one it keeps them in memory. */
  constructor(executable: string, home: string, credentials: string | null) {
    const dataHome = path.join(home, '.local', 'share')
    mkdirSync(dataHome, { recursive: true })
    this.child = spawn(executable, [], {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: {
        PATH: process.env.PATH,
        HOME: home,
        XDG_DATA_HOME: dataHome,
        WEBSHELL_CREDENTIAL_STORE: credentials ? `file:${credentials}` : 'memory',
      },
    })
    this.exited = new Promise((resolve) => this.child.on('exit', () => resolve()))
    this.child.stderr.resume()
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const { id, ...answer } = JSON.parse(line) as { id: number; ok?: unknown; err?: unknown }
      this.waiting.get(id)?.(answer)
      this.waiting.delete(id)
    })
    this.child.on('exit', () => {
      for (const answer of this.waiting.values()) answer({ err: { code: 'shell', message: 'the core host ended' } })
      this.waiting.clear()
    })
  }

  readonly invoke = ((cmd: string, args: object = {}) =>
    new Promise((resolve, reject) => {
      const id = this.nextId++
      this.waiting.set(id, (answer) => ('err' in answer ? reject(answer.err) : resolve(answer.ok)))
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n')
    })) as unknown as Invoke

  /** Ends its input and waits for it to exit; kills it when it has not within `ms`. */
  async close(ms = 5000): Promise<void> {
    this.child.stdin.end()
    const timer = setTimeout(() => this.child.kill('SIGKILL'), ms)
    await this.exited
    clearTimeout(timer)
  }
}

export interface DemoPhoneOptions {
  origin: string
  certPath: string
  userId: string
  token: string
  chatId: string
  coreHost: string
  /** Where the phone says what went wrong (its work goes on at the next message). */
  print?: (line: string) => void
  /** A home that outlasts the run (its device database and keys); a temporary one by default. */
  home?: string
  /** What the phone held when the server's state was saved. */
  saved?: DemoPhoneSaved | null
}

/** What of the phone a saved server state holds, beside its home. */
export interface DemoPhoneSaved {
  /** The page's secure storage (the MLS device's id). */
  keys: Map<string, string>
  greeted: Set<string>
  answered: Set<number>
  /** Texts sent so far: the next client id follows them (a repeated one answers the old message). */
  sent: number
  /** It had come up: it comes up again at once, to answer what is written while it was away. */
  started: boolean
}

export class DemoPhone {
  private host: CoreHost | null = null
  private home: string | null = null
  private chats: MlsChats | null = null
  private device: DesktopCoreDevice | null = null
  private wallet: SealedSender | null = null
  private connection: RealtimeConnection | null = null
  private agent: Agent | null = null
  private started: Promise<void> | null = null
  private closed = false
  /** Tending runs one at a time: each waits for the one before. */
  private tending: Promise<void> = Promise.resolve()
  /** Member devices of the account (besides the phone) that the chat was greeted for. */
  private readonly greeted: Set<string>
  /** Seqs of the chat's entries already answered (or not to be). */
  private readonly answered: Set<number>
  /** The phone's own texts while they are being sent, by client id. */
  private readonly unsent = new Map<string, string>()
  private sent: number
  /** Its secure storage. */
  private readonly keys: Map<string, string>
  /** It came up in this run or, before a restart, in an earlier one. */
  private up: boolean

  constructor(private readonly options: DemoPhoneOptions) {
    const saved = options.saved
    this.greeted = new Set(saved?.greeted)
    this.answered = new Set(saved?.answered)
    this.sent = saved?.sent ?? 0
    this.keys = new Map(saved?.keys)
    this.up = saved?.started ?? false
  }

  /** What a saved server state keeps of the phone. */
  saved(): DemoPhoneSaved {
    return { keys: this.keys, greeted: this.greeted, answered: this.answered, sent: this.sent, started: this.up }
  }

  /** Starts the phone once; later calls answer the same start. */
  start(): Promise<void> {
    this.started ??= this.bringUp()
    return this.started
  }

  private async bringUp(): Promise<void> {
    const { origin, certPath, userId, token, coreHost } = this.options
    const ca = readFileSync(certPath)
    const agent = (this.agent = new Agent({ connect: { ca } }))
    const trusted = ((input: RequestInfo | URL, init?: RequestInit) =>
      fetch(input, { ...init, dispatcher: agent } as RequestInit)) as typeof fetch
    const api = new Api(token, { baseUrl: origin, fetch: trusted })
    const kept = this.options.home
    if (kept) mkdirSync(kept, { recursive: true, mode: 0o700 })
    this.home = kept ?? mkdtempSync(path.join(tmpdir(), 'vesket-demo-phone-'))
    const host = (this.host = new CoreHost(coreHost, this.home, kept ? path.join(kept, 'credentials.json') : null))
    const keys = this.keys
    // A phone that was up before the server restarted answers what came in meanwhile.
    const wasUp = this.up
    const { chats, device } = await startMls(
      api,
      userId,
      {
        unsentText: (clientId) => this.unsent.get(clientId) ?? null,
        unsentMedia: () => null,
        unsentSticker: () => null,
        secretText: () => null,
      },
      null,
      {
        storage: {
          get: async (key) => keys.get(key) ?? null,
          set: async (key, value) => void keys.set(key, value),
          del: async (key) => void keys.delete(key),
        },
        createEngine: (engineOptions) => {
          this.wallet = engineOptions.sealed
          return createMlsChats(engineOptions)
        },
        loadAdapter: async () => ({
          openDevice: (name, user, deviceId) => openDevice(name, user, deviceId, host.invoke),
          deleteDevice: (name) => deleteDevice(name, host.invoke),
        }),
      },
    )
    this.chats = chats
    this.device = device
    // A phone that has been running holds its send tokens and certificate: its texts go out sealed.
    await this.wallet?.refilling?.catch(() => {})
    if (this.closed) throw new Error('the demo phone was stopped')
    class TrustedWebSocket extends WebSocket {
      constructor(url: string) {
        super(url, { ca })
      }
    }
    this.connection = connectRealtime(
      token,
      (event) => this.onEvent(event),
      () => {},
      undefined,
      {
        url: realtimeUrlOf(origin),
        WebSocket: TrustedWebSocket as unknown as new (url: string) => SocketLike,
        network: null,
      },
    )
    // What the chat holds before the phone first starts is not answered.
    if (!wasUp) for (const e of await device.history(this.options.chatId, null, HISTORY)) this.answered.add(e.seq)
    this.up = true
  }

  private onEvent(event: ServerEvent): void {
    const { chatId } = this.options
    if (event.type === 'message' && event.message?.chatId === chatId) this.tend().catch((err) => this.report(err))
    else if (event.type === 'chat' && event.chatId === chatId) this.tend(true).catch((err) => this.report(err))
  }

  report(err: unknown): void {
    if (this.closed) return
    const text = err instanceof Error ? err.message : JSON.stringify(err)
    this.options.print?.(`demo phone: ${text}`)
  }

  /**
   * Brings the chat up to date: founds or joins its group, adds the account's new devices, then
   * greets and answers. A device of the account that left key packages asks for this too.
   */
  tend(welcomes = false): Promise<void> {
    const run = this.tending.then(async () => {
      if (this.closed) return
      await this.start()
      const chats = this.chats!
      const { chatId } = this.options
      if (welcomes) await chats.refresh(chatId)
      else await chats.sync(chatId)
      await this.greet()
      await this.answer()
    })
    this.tending = run.catch(() => {})
    return run
  }

  private async greet(): Promise<void> {
    const { chatId, userId } = this.options
    const members = await this.device!.members(chatId)
    const fresh = members.filter((m) => m.userId === userId && m.deviceId !== this.chats!.deviceId && !this.greeted.has(m.deviceId))
    if (fresh.length === 0) return
    for (const m of fresh) this.greeted.add(m.deviceId)
    await this.say(DEMO_GREETING)
  }

  private async answer(): Promise<void> {
    const { chatId } = this.options
    const entries = (await this.device!.history(chatId, null, HISTORY)).reverse()
    for (const e of entries) {
      if (this.answered.has(e.seq)) continue
      this.answered.add(e.seq)
      if (e.kind !== 'message' || e.senderDeviceId === this.chats!.deviceId) continue
      const payload = decodePayload(e.body)
      if (payload?.t === 'text') await this.say(demoAnswer(payload.text))
    }
  }

  private async say(text: string): Promise<void> {
    const clientId = `demo-phone-${++this.sent}`
    this.unsent.set(clientId, text)
    const message = await this.chats!.send(this.options.chatId, text, clientId)
    this.unsent.delete(clientId)
    this.answered.add(message.seq)
  }

  /**
   * Stops the phone without waiting for work in flight: it fails once its host is gone (no further
   * tending starts), so that a stopping server is never held up by it.
   */
  async close(): Promise<void> {
    this.closed = true
    this.connection?.close()
    if (this.wallet) this.wallet.off = true
    this.chats?.device.release()
    await this.host?.close()
    await this.started?.catch(() => {})
    await this.tending
    await this.agent?.destroy()
    if (this.home && !this.options.home) rmSync(this.home, { recursive: true, force: true })
  }
}

/**
 * Runs the demo account's phone on this server: it starts when another device of the account first
 * leaves key packages, and tends the encrypted chat each time one does. Without the core host it
 * says so once and the chat waits for the phone (its other devices stay "setting up").
 */
export function runDemoPhone(
  server: Pick<TestServer, 'origin' | 'certPath' | 'store'>,
  account: DemoAccount,
  coreHost: string,
  print: (line: string) => void,
  kept: Pick<DemoPhoneOptions, 'home' | 'saved'> = {},
): { phone: DemoPhone; close(): Promise<void> } {
  const phone = new DemoPhone({
    origin: server.origin,
    certPath: server.certPath,
    userId: account.userId,
    token: account.phoneDevice.token,
    chatId: account.encryptedChatId,
    coreHost,
    print,
    ...kept,
  })
  let told = false
  const listener = (device: { id: string; userId: string }) => {
    if (device.userId !== account.userId || device.id === account.phoneDevice.deviceId) return
    if (!existsSync(coreHost)) {
      if (!told) print(`demo phone: no vesket-core-host at ${coreHost}; the encrypted demo chat waits for it`)
      told = true
      return
    }
    phone.tend().catch((err: unknown) => phone.report(err))
  }
  server.store.mls.keyPackageListeners.add(listener)
  // A phone that had come up before the server restarted is up again at once (with its saved home).
  if (kept.saved?.started && existsSync(coreHost)) phone.tend().catch((err: unknown) => phone.report(err))
  return {
    phone,
    close: async () => {
      server.store.mls.keyPackageListeners.delete(listener)
      await phone.close()
    },
  }
}
