// `npm start`: the test server on 127.0.0.1:$PORT (8443 by default). The first line printed is its
// origin, the second the path of the certificate to trust. CERT_DIR reuses (or makes) cert.pem and
// key.pem in that folder; STATE_FILE, when set, receives {origin, certPath, pid} as JSON.
// SEED_DEMO=1 adds the demo account of seed.ts and prints how to sign in with it; its phone runs
// on vesket-core-host (VESKET_CORE_HOST, else the one scripts/build makes), see demo-phone.ts.
import { rmSync, writeFileSync } from 'node:fs'
import { dirname } from 'node:path'
import { DEFAULT_CORE_HOST, runDemoPhone } from './demo-phone.ts'
import { demoInstructions, seedDemo } from './seed.ts'
import { startServer } from './server.ts'

const port = process.env.PORT === undefined || process.env.PORT === '' ? 8443 : Number(process.env.PORT)
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`PORT must be a port number, not ${JSON.stringify(process.env.PORT)}`)
  process.exit(2)
}

const server = await startServer({
  port,
  certDir: process.env.CERT_DIR || undefined,
  extraOrigins: (process.env.EXTRA_ORIGINS ?? '').split(',').filter(Boolean),
})
console.log(server.origin)
console.log(`certificate: ${server.certPath}`)
let demoPhone: { close(): Promise<void> } | null = null
if (process.env.SEED_DEMO === '1') {
  const account = seedDemo(server.store)
  console.log(demoInstructions(account))
  demoPhone = runDemoPhone(server, account, process.env.VESKET_CORE_HOST || DEFAULT_CORE_HOST, (line) => console.log(line))
}
if (process.env.STATE_FILE) {
  writeFileSync(process.env.STATE_FILE, JSON.stringify({ origin: server.origin, certPath: server.certPath, pid: process.pid }) + '\n')
}

for (const signal of ['SIGINT', 'SIGTERM'] as const) {
  process.on(signal, () => {
    // The server goes first, so that the phone's requests in flight end at once; the phone then
    // stops its host and removes its temporary home, within a few seconds at most.
    const stopPhone = () =>
      Promise.race([Promise.resolve(demoPhone?.close()).catch(() => {}), new Promise((done) => setTimeout(done, 3000))])
    void server
      .close()
      .then(stopPhone)
      .then(() => {
        // a certificate made for this run only goes with it
        if (!process.env.CERT_DIR) rmSync(dirname(server.certPath), { recursive: true, force: true })
        process.exit(0)
      })
  })
}
