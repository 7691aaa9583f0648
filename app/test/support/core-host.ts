// Test code only: the desktop's native side without a window. `CoreHost` runs vesket-core-host as a
// child process and offers an `invoke` with the bridge's contract (resolves with the answer, rejects
// with what the command rejects with). `startKeyring` brings up a private session bus with an
// unlocked keyring, a credential store that outlives the host processes that use it.
import assert from 'node:assert/strict'
import { after, before } from 'node:test'
import { spawn, type ChildProcess, type ChildProcessWithoutNullStreams } from 'node:child_process'
import { existsSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

import type { CommandAnswer, Invoke } from '@/platform/desktop/commands'

/** The host named by VESKET_CORE_HOST, else the one of the default build folder. */
export const CORE_HOST_PATH =
  process.env.VESKET_CORE_HOST ?? fileURLToPath(new URL('../../../build/desktop/vesket-core-host', import.meta.url))

/** Fails (never skips) naming the missing executable. */
export function requireCoreHost(): string {
  assert.ok(
    existsSync(CORE_HOST_PATH),
    `vesket-core-host not found at ${CORE_HOST_PATH}: build it (cmake --build build --target vesket-core-host) or set VESKET_CORE_HOST`,
  )
  return CORE_HOST_PATH
}

/** What the host answers one call with: the answer, or the value the call was rejected with. */
/** A child process's environment (plain strings: the page's declarations make NODE_ENV required in `ProcessEnv`). */
export type Environment = Record<string, string | undefined>

export type Answer = { ok: unknown } | { err: unknown }

/** One running vesket-core-host. */
export class CoreHost {
  private readonly child: ChildProcessWithoutNullStreams
  private readonly waiting = new Map<number, (answer: Answer) => void>()
  private readonly exited: Promise<void>
  private nextId = 1
  /** Every command sent, in order: "cmd name" (the name argument when there is one). */
  readonly sent: string[] = []

  constructor(env: Environment, executable = requireCoreHost()) {
    this.child = spawn(executable, [], { stdio: ['pipe', 'pipe', 'pipe'], env: env as NodeJS.ProcessEnv })
    this.exited = new Promise((resolve) => this.child.on('exit', () => resolve()))
    this.child.stderr.resume()
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const { id, ...answer } = JSON.parse(line) as { id: number } & Answer
      this.waiting.get(id)?.(answer)
      this.waiting.delete(id)
    })
  }

  call(cmd: string, args: object = {}): Promise<Answer> {
    const id = this.nextId++
    const name = (args as { name?: unknown }).name
    this.sent.push(typeof name === 'string' ? `${cmd} ${name}` : cmd)
    return new Promise((resolve) => {
      this.waiting.set(id, resolve)
      this.queue(JSON.stringify({ id, cmd, args }) + '\n')
    })
  }

  private pending: string[] = []

  /**
   * Writes the lines of the calls made in one turn of the event loop as one write, after the turn's
   * promise callbacks ran: a page of messages handed over one after another costs the pipe one system
   * call (and the host one wake-up), not one each. The host reads the lines in the same order.
   */
  private queue(line: string): void {
    this.pending.push(line)
    if (this.pending.length > 1) return
    process.nextTick(() => this.flush())
  }

  private flush(): void {
    if (this.pending.length === 0) return
    const lines = this.pending
    this.pending = []
    this.child.stdin.write(lines.length === 1 ? lines[0]! : lines.join(''))
  }

  /** The process id (for benchmarks that read the host's CPU time). */
  get pid(): number | undefined {
    return this.child.pid
  }

  /** The bridge's contract: the answer, or a rejection with the command's error value. */
  readonly invoke: Invoke = async (cmd, ...[args]) => {
    const answer = await this.call(cmd, args ?? {})
    if ('err' in answer) throw answer.err
    return answer.ok as CommandAnswer<typeof cmd>
  }

  /** Ends standard input and waits for the process (and its running tasks) to finish. */
  close(): Promise<void> {
    // Calls made in the same turn as the close still reach the host before its input ends.
    this.flush()
    this.child.stdin.end()
    return this.exited
  }
}

/** A fresh HOME with its data folder, for one host's app data. */
export function freshHome(prefix = 'vesket-home-'): { home: string; dataHome: string; remove(): void } {
  const home = mkdtempSync(path.join(tmpdir(), prefix))
  const dataHome = path.join(home, '.local', 'share')
  mkdirSync(dataHome, { recursive: true })
  return { home, dataHome, remove: () => rmSync(home, { recursive: true, force: true }) }
}

/** The folder where a host with this data home keeps its device databases. */
export const devicesFolder = (dataHome: string) => path.join(dataHome, 'app.vesket.client', 'devices')

export interface Keyring {
  /** Environment members that point a host's credential store at this keyring. */
  env: Environment
  stop(): Promise<void>
}

function ended(child: ChildProcess): Promise<void> {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve()
    else child.on('exit', () => resolve())
  })
}

/**
 * A private session bus (no service activation) with an unlocked keyring on it. Needs dbus-daemon,
 * gnome-keyring-daemon and gdbus; fails when they are missing.
 */
export async function startKeyring(): Promise<Keyring> {
  const root = mkdtempSync(path.join(tmpdir(), 'vesket-keyring-'))
  const runtime = path.join(root, 'run')
  mkdirSync(runtime, { mode: 0o700 })
  mkdirSync(path.join(root, 'home', '.local', 'share'), { recursive: true })
  const config = path.join(root, 'bus.conf')
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${runtime}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`,
  )
  const children: ChildProcess[] = []
  const stop = async () => {
    for (const child of children.reverse()) {
      child.kill('SIGTERM')
      await ended(child)
    }
    rmSync(root, { recursive: true, force: true })
  }
  try {
    const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] })
    children.push(bus)
    const address = await new Promise<string>((resolve, reject) => {
      bus.on('error', reject)
      bus.on('exit', (code) => reject(new Error(`dbus-daemon ended (${code})`)))
      createInterface({ input: bus.stdout! }).once('line', (line) => resolve(line.trim()))
    })
    const env: Environment = {
      HOME: path.join(root, 'home'),
      XDG_DATA_HOME: path.join(root, 'home', '.local', 'share'),
      XDG_RUNTIME_DIR: runtime,
      DBUS_SESSION_BUS_ADDRESS: address,
      PATH: process.env.PATH,
    }
    const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env: env as NodeJS.ProcessEnv,
      stdio: ['pipe', 'ignore', 'ignore'],
    })
    children.push(keyring)
    keyring.stdin!.end('vesket-test')
    const waited = spawn('gdbus', ['wait', '--session', '--timeout', '30', 'org.freedesktop.secrets'], {
      env: env as NodeJS.ProcessEnv,
      stdio: 'inherit',
    })
    const code = await new Promise<number | null>((resolve, reject) => {
      waited.on('error', reject)
      waited.on('exit', resolve)
    })
    assert.equal(code, 0, 'the keyring did not come up on the private session bus')
    return {
      env: { DBUS_SESSION_BUS_ADDRESS: address, WEBSHELL_CREDENTIAL_STORE: 'secret-service' },
      stop,
    }
  } catch (err) {
    await stop()
    throw err
  }
}

/**
 * A vesket-core-host on a fresh home with its own unlocked keyring, started before the enclosing
 * suite's tests and stopped after them; `host()` is the running host.
 */
export function coreHostWithKeyring(): { host(): CoreHost } {
  let keyring: Keyring | undefined
  let home: ReturnType<typeof freshHome> | undefined
  let running: CoreHost | undefined
  before(async () => {
    requireCoreHost()
    keyring = await startKeyring()
    home = freshHome()
    running = new CoreHost({ PATH: process.env.PATH, HOME: home.home, XDG_DATA_HOME: home.dataHome, ...keyring.env })
  })
  after(async () => {
    await running?.close()
    await keyring?.stop()
    home?.remove()
  })
  return {
    host() {
      if (!running) throw new Error('the core host has not started')
      return running
    },
  }
}
