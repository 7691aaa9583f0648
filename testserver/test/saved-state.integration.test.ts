// The server's state lasts across runs, as scripts/run starts it: `npm start`'s main with DATA_FILE and
// the demo account, stopped with SIGTERM and started again on the same file. A desktop device (the
// page's chat engine over its own vesket-core-host) signs in, is welcomed by the demo phone into the
// encrypted chat and talks with it; a plain chat gets a message, and an upload a file. After the
// restart (on the same port, while the desktop device runs on with its send tokens) the token still
// signs in, the chats, the message and the file are there, and the desktop's text in the encrypted
// chat goes out sealed and is decrypted and answered by the phone, itself restarted from its saved
// home. A file that cannot be read is set aside and the server starts afresh.
import assert from 'node:assert/strict'
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { after, test } from 'node:test'
import { fileURLToPath } from 'node:url'
import { Agent } from 'undici'
import { TestClient } from '../src/test-client.ts'
import type { Invoke } from '../../app/src/platform/desktop/commands.ts'
import { keychainStorage } from '../../app/src/platform/desktop/secure-storage.ts'
import { createMlsChats, type MlsChats } from '../../app/src/platform/mls/chat-engine.ts'
import { deleteDevice, openDevice, type DesktopCoreDevice } from '../../app/src/platform/mls/core-device.ts'
import { decodePayload } from '../../app/src/platform/mls/payload.ts'
import { startMls } from '../../app/src/platform/mls/start.ts'
import type { SealedSender } from '../../app/src/platform/sealed/sender.ts'
import { CoreHost, freshHome, requireCoreHost } from '../../app/test/support/core-host.ts'
import { waitFor } from '../../tests/support/wait.mjs'
import { DEMO_GREETING, demoAnswer } from '../src/demo-phone.ts'
import { STATE_FORMAT } from '../src/state-file.ts'

const serverDir = fileURLToPath(new URL('..', import.meta.url))
const work = mkdtempSync(path.join(tmpdir(), 'vesket-saved-state-'))
const certDir = path.join(work, 'cert')
after(() => rmSync(work, { recursive: true, force: true }))

/** A fetch that trusts the servers' certificate (all of them share CERT_DIR), made at the first start. */
let agent: Agent | null = null
const trusted = ((input: RequestInfo | URL, init?: RequestInit) =>
  fetch(input, { ...init, dispatcher: agent! } as RequestInit)) as typeof fetch
after(() => agent?.close())

/** `npm start` as scripts/run starts it, with its state in `dataFile`. */
class ServerProcess {
  readonly lines: string[] = []
  origin = ''
  readonly fetch = trusted
  private readonly exited: Promise<number | null>

  private constructor(private readonly child: ChildProcess) {
    this.exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)))
    createInterface({ input: child.stdout! }).on('line', (line) => this.lines.push(line))
    child.stderr!.on('data', (chunk: Buffer) => process.stderr.write(chunk))
  }

  static async start(dataFile: string, env: Record<string, string> = {}): Promise<ServerProcess> {
    const child = spawn(process.execPath, ['--import', 'tsx', 'src/main.ts'], {
      cwd: serverDir,
      env: {
        ...process.env,
        PORT: '0',
        CERT_DIR: certDir,
        DATA_FILE: dataFile,
        SEED_DEMO: '1',
        VESKET_CORE_HOST: requireCoreHost(),
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    const s = new ServerProcess(child)
    const cert = await waitFor(() => s.lines.find((l) => l.startsWith('certificate: ')), 'the server to start', 120_000)
    s.origin = s.lines.find((l) => l.startsWith('https://'))!
    agent ??= new Agent({ connect: { ca: readFileSync(cert.slice('certificate: '.length)) } })
    return s
  }

  async call(method: string, p: string, token: string | null, body?: unknown): Promise<{ status: number; body: any }> {
    const res = await this.fetch(this.origin + p, {
      method,
      headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
      ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
    })
    const text = await res.text()
    return { status: res.status, body: text ? JSON.parse(text) : null }
  }

  async ok(method: string, p: string, token: string | null, body?: unknown): Promise<any> {
    const { status, body: answer } = await this.call(method, p, token, body)
    assert.ok(status >= 200 && status < 300, `${method} ${p}: ${status} ${JSON.stringify(answer)}`)
    return answer
  }

  /** SIGTERM, as scripts/run stops it: the server saves and exits 0. */
  async stop(): Promise<void> {
    this.child.kill('SIGTERM')
    assert.equal(await this.exited, 0)
  }
}

/** The desktop's MLS side as the page starts it, over its own vesket-core-host. */
class DesktopDevice {
  readonly home = freshHome('vesket-saved-desktop-')
  private readonly outbox = new Map<string, string>()
  host!: CoreHost
  chats!: MlsChats
  device!: DesktopCoreDevice
  wallet!: SealedSender

  async start(server: ServerProcess, token: string, userId: string): Promise<void> {
    this.host = new CoreHost({
      PATH: process.env.PATH,
      HOME: this.home.home,
      XDG_DATA_HOME: this.home.dataHome,
      WEBSHELL_CREDENTIAL_STORE: `file:${path.join(this.home.home, 'credentials.json')}`,
    })
    const invoke: Invoke = this.host.invoke
    const storage = keychainStorage(invoke)
    const api = new TestClient(token, { baseUrl: server.origin, fetch: server.fetch })
    const started = await startMls(
      api,
      userId,
      { unsentText: (id) => this.outbox.get(id) ?? null, unsentMedia: () => null, unsentSticker: () => null, secretText: () => null },
      {},
      {
        storage: { get: storage.secureGet, set: storage.secureSet, del: storage.secureDel },
        createEngine: (options) => {
          this.wallet = options.sealed
          return createMlsChats(options)
        },
        loadAdapter: async () => ({
          openDevice: (name, user, deviceId) => openDevice(name, user, deviceId, invoke),
          deleteDevice: (name) => deleteDevice(name, invoke),
        }),
      },
    )
    this.chats = started.chats
    this.device = started.device
    // Its texts go out sealed, with send tokens and a certificate of this server run.
    await this.wallet.refilling?.catch(() => {})
  }

  async send(chatId: string, text: string, clientId: string): Promise<void> {
    this.outbox.set(clientId, text)
    await this.chats.send(chatId, text, clientId)
  }

  /** The chat's texts this device holds, oldest first, once it has read what the server has. */
  async texts(chatId: string): Promise<string[]> {
    await this.chats.refresh(chatId)
    const entries = (await this.device.history(chatId, null, 1000)).reverse()
    return entries.flatMap((e) => {
      const p = e.kind === 'message' ? decodePayload(e.body) : null
      return p?.t === 'text' ? [p.text] : []
    })
  }

  async stop(): Promise<void> {
    this.wallet.off = true
    await this.wallet.refilling?.catch(() => {})
    this.chats.device.release()
    await this.host.close()
  }
}

const demoUser = (s: ServerProcess) => {
  const line = s.lines.find((l) => l.startsWith('demo account:'))
  assert.ok(line, 'the demo account is announced')
  return line
}

async function signIn(s: ServerProcess, phone = '0770 123 4567'): Promise<{ token: string; userId: string }> {
  const otp = await s.ok('POST', '/auth/otp/request', null, { phone })
  return s.ok('POST', '/auth/otp/verify', null, {
    phone: otp.phone,
    code: otp.devCode,
    requestId: otp.requestId,
    device: 'Vesket desktop',
    platform: 'linux',
  })
}

test('a restarted server holds the session, chats, files and the encrypted group with its phone', async () => {
  const dataFile = path.join(work, 'world', 'state.json')
  const first = await ServerProcess.start(dataFile)
  const { token, userId } = await signIn(first)
  // The session is on the disk soon after the sign-in, not only once the server stops.
  await waitFor(() => existsSync(dataFile) && readFileSync(dataFile, 'utf8').includes(token), 'the new session saved')

  // A plain chat's message, an uploaded file sent there, and an upload left half done.
  const chats = await first.ok('GET', '/chats', token)
  const layla = chats.find((c: any) => c.title === 'ليلى حسن')
  await first.ok('POST', `/chats/${layla.id}/messages`, token, { body: 'before the restart', clientId: 'plain-1' })
  const bytes = Buffer.from('a file that outlasts the server '.repeat(300))
  const upload = await first.ok('POST', '/uploads', token, { size: bytes.length, mime: 'text/plain', name: 'notes.txt' })
  const [part] = (await first.ok('POST', `/uploads/${upload.uploadId}/parts`, token, { parts: [1] })).parts
  assert.equal((await first.fetch(part.url, { method: 'PUT', body: bytes })).status, 200)
  const stored = await first.ok('POST', `/uploads/${upload.uploadId}/complete`, token, {})
  await first.ok('POST', `/chats/${layla.id}/messages`, token, { fileId: stored.fileId, clientId: 'plain-2' })
  await first.ok('POST', '/__control/config', null, { partSize: 1000 })
  const unfinished = await first.ok('POST', '/uploads', token, { size: 1500, mime: 'text/plain', name: 'half.txt' })
  const [half] = (await first.ok('POST', `/uploads/${unfinished.uploadId}/parts`, token, { parts: [1] })).parts
  assert.equal((await first.fetch(half.url, { method: 'PUT', body: Buffer.alloc(1000, 1) })).status, 200)

  // The desktop's device is welcomed by the phone into the encrypted chat and they talk.
  const chatId = chats.find((c: any) => c.mls).id
  const desktop = new DesktopDevice()
  after(() => desktop.home.remove())
  await desktop.start(first, token, userId)
  await waitFor(() => desktop.texts(chatId), 'the phone greeting the desktop', { until: (t) => t.includes(DEMO_GREETING) })
  await desktop.send(chatId, 'before the restart', 'desktop-1')
  await waitFor(() => desktop.texts(chatId), "the phone's answer", { until: (t) => t.includes(demoAnswer('before the restart')) })
  await first.stop()

  const second = await ServerProcess.start(dataFile, { PORT: new URL(first.origin).port })
  try {
    assert.ok(second.lines.includes(`saved state: loaded from ${dataFile}`), second.lines.join('\n'))
    assert.equal(demoUser(second), demoUser(first))
    assert.equal((await second.ok('GET', '/me', token)).id, userId, 'the token from before signs in')
    const after = await second.ok('GET', '/chats', token)
    const listed = (list: any[]) => list.map((c) => [c.id, c.title, c.mls]).sort()
    assert.deepEqual(listed(after), listed(chats))
    const plain = await second.ok('GET', `/chats/${layla.id}/messages`, token)
    assert.deepEqual(
      plain.slice(-2).map((m: any) => [m.clientId, m.body, m.attachment?.fileId ?? null]),
      [
        ['plain-1', 'before the restart', null],
        ['plain-2', '', stored.fileId],
      ],
    )
    const file = await second.fetch(`${second.origin}/files/${stored.fileId}`, { headers: { authorization: `Bearer ${token}` } })
    assert.equal(file.status, 200)
    assert.deepEqual(Buffer.from(await file.arrayBuffer()), bytes)
    assert.deepEqual(await second.ok('POST', `/uploads/${upload.uploadId}/complete`, token, {}), stored)
    // The half-done upload's bytes were in the old run's spool: completing it names both parts missing.
    const missing = await second.call('POST', `/uploads/${unfinished.uploadId}/complete`, token, {})
    assert.deepEqual([missing.status, missing.body.missing], [409, [1, 2]])

    // The moderator's queue, seeded at the first start only, is still there, with its document.
    const moderator = await signIn(second, '0770 123 4568')
    const stats = await second.ok('GET', '/admin/stats', moderator.token)
    assert.deepEqual([stats.openReports, stats.openAppeals], [1, 1])
    const [space] = await second.ok('GET', '/admin/orgs?status=pending', moderator.token)
    const doc = await second.fetch(`${second.origin}/files/${space.docs[0]}`, { headers: { authorization: `Bearer ${moderator.token}` } })
    assert.deepEqual([doc.status, doc.headers.get('content-type')], [200, 'image/png'])

    // The desktop device writes on in the encrypted chat, sealed with its tokens from before the restart;
    // the phone, restarted from its saved home, decrypts and answers.
    await desktop.send(chatId, 'after the restart', 'desktop-2')
    const texts = await waitFor(() => desktop.texts(chatId), "the restored phone's answer", {
      until: (t) => t.includes(demoAnswer('after the restart')),
    })
    assert.deepEqual(texts, [
      DEMO_GREETING,
      'before the restart',
      demoAnswer('before the restart'),
      'after the restart',
      demoAnswer('after the restart'),
    ])
    const sends = ((await second.ok('GET', '/__control/log', null)) as { method: string; path: string; status?: number }[]).filter(
      (r) => r.method === 'POST' && r.path.endsWith(`/chats/${chatId}/messages`),
    )
    assert.deepEqual(
      sends.map((r) => `${r.status} ${r.path}`),
      [`200 /sealed/chats/${chatId}/messages`, `200 /sealed/chats/${chatId}/messages`],
      "the desktop's text and the phone's answer went out sealed, none refused",
    )
  } finally {
    await desktop.stop()
    await second.stop()
  }
  const saved = JSON.parse(readFileSync(dataFile, 'utf8'))
  assert.equal(saved.format, STATE_FORMAT)
})

test('a saved state that cannot be read is set aside and the server starts afresh', async () => {
  const cases = [
    { name: 'not JSON', text: '{"format": "vesket-testserver-state", "version": 1, "state": {' },
    { name: 'another version', text: JSON.stringify({ format: STATE_FORMAT, version: 99, state: {} }) },
    { name: 'a missing blob', text: JSON.stringify({ format: STATE_FORMAT, version: 1, files: [], state: { $blob: 'ab'.repeat(32) } }) },
    // Read, but not a server's state: found while it is put into the new server, which is made afresh.
    { name: 'not a server', text: JSON.stringify({ format: STATE_FORMAT, version: 1, files: [], state: { store: 1 } }) },
  ]
  for (const c of cases) {
    const folder = path.join(work, `damaged-${cases.indexOf(c)}`)
    const dataFile = path.join(folder, 'state.json')
    const fresh = await ServerProcess.start(dataFile)
    const { token } = await signIn(fresh)
    await fresh.stop()
    writeFileSync(dataFile, c.text)

    const s = await ServerProcess.start(dataFile)
    try {
      const said = s.lines.find((l) => l.startsWith('saved state: '))
      assert.match(
        said ?? '',
        new RegExp(`^saved state: ${dataFile} could not be read \\(.+\\); set aside as ${dataFile}\\.unreadable-`),
        c.name,
      )
      const aside = readdirSync(folder).filter((n) => n.startsWith('state.json.unreadable-'))
      assert.equal(aside.length, 1, c.name)
      assert.equal(readFileSync(path.join(folder, aside[0]!), 'utf8'), c.text, `${c.name}: the damaged file is kept as it was`)
      assert.ok(
        readdirSync(folder).some((n) => n.startsWith('state.d.unreadable-')),
        `${c.name}: its folder went with it`,
      )
      assert.equal((await s.call('GET', '/me', token)).status, 401, `${c.name}: the old session is gone`)
      assert.notEqual(demoUser(s), undefined)
      await signIn(s)
    } finally {
      await s.stop()
    }
    assert.equal(JSON.parse(readFileSync(dataFile, 'utf8')).format, STATE_FORMAT, `${c.name}: the fresh state is saved in its place`)
  }
})

test('DATA_FRESH=1 forgets the saved state', async () => {
  const dataFile = path.join(work, 'fresh', 'state.json')
  const first = await ServerProcess.start(dataFile)
  const { token } = await signIn(first)
  await first.stop()
  const second = await ServerProcess.start(dataFile, { DATA_FRESH: '1' })
  try {
    assert.ok(second.lines.some((l) => l.startsWith('saved state: starting afresh, as asked')))
    assert.equal((await second.call('GET', '/me', token)).status, 401)
  } finally {
    await second.stop()
  }
})
