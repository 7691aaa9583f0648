// `npm start`: the test server on 127.0.0.1:$PORT (8443 by default). The first line printed is its
// origin, the second the path of the certificate to trust. CERT_DIR reuses (or makes) cert.pem and
// key.pem in that folder; STATE_FILE, when set, receives {origin, certPath, pid} as JSON.
// SEED_DEMO=1 adds the demo account of seed.ts and prints how to sign in with it; its phone runs
// on vesket-core-host (VESKET_CORE_HOST, else the one scripts/build makes), see demo-phone.ts.
// DATA_FILE=<file.json> keeps the server's state across runs: loaded at start when there, saved
// shortly after changes and at SIGTERM/SIGINT (state-file.ts); DATA_FRESH=1 forgets it first.
import { rmSync, writeFileSync } from 'node:fs'
import { dirname } from 'node:path'
import { DEFAULT_CORE_HOST, runDemoPhone, type DemoPhone, type DemoPhoneSaved } from './demo-phone.ts'
import { restoreServer, SAVED_CLASSES, saveServer } from './saved-server.ts'
import { demoInstructions, seedDemo, type DemoAccount } from './seed.ts'
import { startServer, type TestServer } from './server.ts'
import { StateCodecError } from './state-codec.ts'
import { StateFile } from './state-file.ts'

const port = process.env.PORT === undefined || process.env.PORT === '' ? 8443 : Number(process.env.PORT)
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`PORT must be a port number, not ${JSON.stringify(process.env.PORT)}`)
  process.exit(2)
}

/** The demo's part of a saved state. */
interface SavedDemo {
  account: DemoAccount
  phone: DemoPhoneSaved | null
}

// What is said about the saved state before the server listens follows its first two lines.
const early: string[] = []
let listening = false
const print = (line: string) => (listening ? console.log(line) : early.push(line))
const stateFile = process.env.DATA_FILE ? new StateFile(process.env.DATA_FILE, SAVED_CLASSES, print) : null
if (stateFile && process.env.DATA_FRESH === '1') {
  stateFile.discard()
  print(`saved state: starting afresh, as asked (${stateFile.file} removed)`)
}
const saved = stateFile?.load() ?? null

let savedDemo: SavedDemo | null = null
const start = (restore: boolean) =>
  startServer({
    port,
    certDir: process.env.CERT_DIR || undefined,
    extraOrigins: (process.env.EXTRA_ORIGINS ?? '').split(',').filter(Boolean),
    onChange: () => stateFile?.changed(),
    restore:
      restore && saved
        ? (parts) => {
            const extra = restoreServer(parts, saved) as { demo?: SavedDemo } | null
            savedDemo = extra?.demo ?? null
          }
        : undefined,
  })
let server: TestServer
try {
  server = await start(true)
} catch (err) {
  if (!(err instanceof StateCodecError) || !stateFile) throw err
  stateFile.setAside(err.message)
  savedDemo = null
  server = await start(false)
}
if (saved && stateFile) print(`saved state: loaded from ${stateFile.file}`)
console.log(server.origin)
console.log(`certificate: ${server.certPath}`)
listening = true
for (const line of early) print(line)

let demo: { account: DemoAccount; phone: { phone: DemoPhone; close(): Promise<void> } } | null = null
if (process.env.SEED_DEMO === '1') {
  const restored = savedDemo as SavedDemo | null
  const account = restored?.account ?? seedDemo(server.store)
  console.log(demoInstructions(account))
  const phone = runDemoPhone(
    server,
    account,
    process.env.VESKET_CORE_HOST || DEFAULT_CORE_HOST,
    print,
    stateFile ? { home: stateFile.subfolder('phone'), saved: restored?.phone ?? null } : {},
  )
  demo = { account, phone }
}
if (stateFile) {
  stateFile.snapshot = () =>
    saveServer(server, { demo: demo ? ({ account: demo.account, phone: demo.phone.phone.saved() } satisfies SavedDemo) : null })
  // What was just seeded or restored is on the disk before anyone signs in.
  stateFile.flush()
}
if (process.env.STATE_FILE) {
  writeFileSync(process.env.STATE_FILE, JSON.stringify({ origin: server.origin, certPath: server.certPath, pid: process.pid }) + '\n')
}

for (const signal of ['SIGINT', 'SIGTERM'] as const) {
  process.on(signal, () => {
    // The server goes first, so that the phone's requests in flight end at once; the phone then
    // stops its host and removes its temporary home, within a few seconds at most. The state is
    // saved last, with what the phone did until it stopped.
    const stopPhone = () =>
      Promise.race([Promise.resolve(demo?.phone.close()).catch(() => {}), new Promise((done) => setTimeout(done, 3000))])
    void server
      .close()
      .then(stopPhone)
      .then(() => {
        stateFile?.flush()
        // a certificate made for this run only goes with it
        if (!process.env.CERT_DIR) rmSync(dirname(server.certPath), { recursive: true, force: true })
        process.exit(0)
      })
  })
}
