// The signed-in account the start-up benchmarks (bench-startup.mjs, bench-peers.mjs) start with: the
// test server on the page's port with an account of 20 chats, a private unlocked keyring, and a profile
// given that account's session.
import { mkdirSync, readFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { Desktop, freshHome, root } from './harness.mjs';
import { waitFor } from '../support/wait.mjs';

// The test server on the page's port, an account with 20 chats, and an unlocked keyring.
export async function startServer(port) {
  const certDir = path.join(freshHome().dir, 'cert');
  mkdirSync(certDir);
  const server = spawn('npm', ['--prefix', path.join(root, 'testserver'), 'start', '--silent'], {
    env: { ...process.env, PORT: String(port), CERT_DIR: certDir },
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  let text = '';
  server.stdout.on('data', (d) => (text += d));
  const stops = [() => process.kill(-server.pid, 'SIGTERM'), () => server.stdout.destroy()];
  const stop = () => stops.forEach((s) => s());
  try {
    const origin = await waitFor(() => /^(https:\/\/127\.0\.0\.1:\d+)$/m.exec(text)?.[1], 'the test server');
    const cert = path.join(certDir, 'cert.pem');
    const { Agent } = await import(path.join(root, 'testserver/node_modules/undici/index.js'));
    const dispatcher = new Agent({ connect: { ca: readFileSync(cert) } });
    const call = async (method, p, body, token) => {
      const res = await fetch(origin + p, {
        method,
        dispatcher,
        headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return res.json();
    };
    const me = await call('POST', '/__control/users', { name: 'Me' });
    for (let i = 0; i < 20; i++) {
      const peer = await call('POST', '/__control/users', { name: `Peer ${i}` });
      const chat = await call('POST', '/chats/direct', { userId: me.userId }, peer.token);
      await call('POST', `/chats/${chat.id}/messages`, { body: `hello ${i}`, clientId: `c-${i}` }, peer.token);
    }
    // A keyring of its own: a private home and runtime folder, never the user's.
    const keyringHome = freshHome();
    const runtime = path.join(keyringHome.dir, 'run');
    mkdirSync(runtime, { mode: 0o700 });
    const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env: { ...process.env, ...keyringHome.env, XDG_RUNTIME_DIR: runtime },
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    stops.push(() => keyring.kill('SIGTERM'));
    // The daemon reads its password from stdin before it takes its name on the bus, and a pipe is only
    // written while the event loop runs: the wait must not block it (a synchronous wait never ended).
    keyring.stdin.end('vesket-bench');
    const waited = spawn('gdbus', ['wait', '--session', '--timeout', '30', 'org.freedesktop.secrets'], { stdio: 'inherit' });
    const code = await new Promise((resolve) => {
      waited.on('error', () => resolve(-1));
      waited.on('exit', (c) => resolve(c));
    });
    if (code !== 0) throw new Error('the keyring did not come up on the session bus');
    return { me, env: { VESKET_TRUST_CERT: cert, WEBSHELL_CREDENTIAL_STORE: 'secret-service' }, stop };
  } catch (e) {
    stop();
    throw e;
  }
}

// Gives a profile the session: the token in the keychain, the user and language in the page.
export async function seed(home, server, program) {
  const desktop = await Desktop.start(home, server.env, program);
  try {
    await waitFor(() => desktop.eval('document.readyState === "complete"'), 'the page');
    await desktop.eval(`window.__WEBSHELL_IPC__.invoke('keychain_set', { key: 'zelk.token', value: ${JSON.stringify(server.me.token)} })`);
    await desktop.eval(`(localStorage.setItem('zelk.user', ${JSON.stringify(server.me.userId)}), localStorage.setItem('zelk.lang', 'ar'), 1)`);
  } finally {
    await desktop.stop();
  }
}
