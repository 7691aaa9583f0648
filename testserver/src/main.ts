// `npm start`: the test server on 127.0.0.1:$PORT (8443 by default). The first line printed is its
// origin, the second the path of the certificate to trust. CERT_DIR reuses (or makes) cert.pem and
// key.pem in that folder; STATE_FILE, when set, receives {origin, certPath, pid} as JSON.
// SEED_DEMO=1 adds the demo account of seed.ts and prints how to sign in with it.
import { rmSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { demoInstructions, seedDemo } from "./seed.ts";
import { startServer } from "./server.ts";

const port = process.env.PORT === undefined || process.env.PORT === "" ? 8443 : Number(process.env.PORT);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`PORT must be a port number, not ${JSON.stringify(process.env.PORT)}`);
  process.exit(2);
}

const server = await startServer({
  port,
  certDir: process.env.CERT_DIR || undefined,
  extraOrigins: (process.env.EXTRA_ORIGINS ?? "").split(",").filter(Boolean),
});
console.log(server.origin);
console.log(`certificate: ${server.certPath}`);
if (process.env.SEED_DEMO === "1") console.log(demoInstructions(seedDemo(server.store)));
if (process.env.STATE_FILE) {
  writeFileSync(
    process.env.STATE_FILE,
    JSON.stringify({ origin: server.origin, certPath: server.certPath, pid: process.pid }) + "\n",
  );
}

for (const signal of ["SIGINT", "SIGTERM"] as const) {
  process.on(signal, () => {
    void server.close().then(() => {
      // a certificate made for this run only goes with it
      if (!process.env.CERT_DIR) rmSync(dirname(server.certPath), { recursive: true, force: true });
      process.exit(0);
    });
  });
}
