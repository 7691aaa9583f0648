// Measures the desktop executable's cold start to the page's first paint (median of 5 runs, a fresh
// profile each time) and the resident memory of the shell with its web processes once idle.
//   xvfb-run -a dbus-run-session -- node --experimental-websocket tests/e2e/bench-startup.mjs
// With VESKET_E2E_API_PORT set (the executable embeds a page exported for https://127.0.0.1:PORT),
// each run is signed in: the test server is started on that port with a seeded account, the profile
// is given the session once, and the cold start is measured to the first chat row of the list.
// RUNS=N sets the number of runs; TIMELINE=1 prints each run's timeline.
import { mkdirSync, readFileSync } from 'node:fs';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { availableParallelism, loadavg } from 'node:os';
import { Desktop, freshHome, sleep, root } from './harness.mjs';
import { waitFor } from '../support/wait.mjs';
import { Inspector } from './inspector.mjs';

const runs = Number(process.env.RUNS ?? 5);

function descendants(pid) {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid=']).toString().trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number));
  const all = [pid];
  for (let i = 0; i < all.length; i++) for (const [p, pp] of out) if (pp === all[i]) all.push(p);
  return all;
}

// Proportional set size: shared pages (the libraries every web process maps) counted once in all.
function memoryKiB(pid, field) {
  try {
    return Number(new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}

const apiPort = process.env.VESKET_E2E_API_PORT;
let signedIn = null;
if (apiPort) signedIn = await startSignedIn(Number(apiPort));

// The test server on the page's port, a seeded account with 20 chats, and an unlocked keyring.
async function startSignedIn(port) {
  const certDir = path.join(freshHome().dir, 'cert');
  mkdirSync(certDir);
  const server = spawn('npm', ['--prefix', path.join(root, 'testserver'), 'start', '--silent'], {
    env: { ...process.env, PORT: String(port), CERT_DIR: certDir },
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  let text = '';
  server.stdout.on('data', (d) => (text += d));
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
  // The daemon reads its password from stdin before it takes its name on the bus, and a pipe is only
  // written while the event loop runs: the wait must not block it (a synchronous wait never ended).
  keyring.stdin.end('vesket-bench');
  const waited = spawn('gdbus', ['wait', '--session', '--timeout', '30', 'org.freedesktop.secrets'], { stdio: 'inherit' });
  const code = await new Promise((resolve) => {
    waited.on('error', () => resolve(-1));
    waited.on('exit', (c) => resolve(c));
  });
  if (code !== 0) {
    process.kill(-server.pid, 'SIGTERM');
    keyring.kill('SIGTERM');
    throw new Error('the keyring did not come up on the session bus');
  }
  return {
    me,
    env: { VESKET_TRUST_CERT: cert, WEBSHELL_CREDENTIAL_STORE: 'secret-service' },
    stop: () => {
      process.kill(-server.pid, 'SIGTERM');
      keyring.kill('SIGTERM');
      server.stdout.destroy();
    },
  };
}

// Gives a fresh profile the session: the token in the keychain, the user and language in the page.
async function seed(home) {
  const desktop = await Desktop.start(home, signedIn.env);
  await waitFor(() => desktop.eval('document.readyState === "complete"'), 'the page');
  await desktop.eval(`window.__WEBSHELL_IPC__.invoke('keychain_set', { key: 'zelk.token', value: ${JSON.stringify(signedIn.me.token)} })`);
  await desktop.eval(`(localStorage.setItem('zelk.user', ${JSON.stringify(signedIn.me.userId)}), localStorage.setItem('zelk.lang', 'ar'), 1)`);
  await desktop.stop();
}

const starts = [];
const loadBefore = loadavg()[0];
let pss = 0;
let rss = 0;
// The test server and the keyring go with the run, also when it fails (the server runs detached and
// would otherwise keep its port and the output pipe).
try {
  for (let i = 0; i < runs; i++) {
    const home = freshHome();
    if (signedIn) await seed(home);
    const t0 = Date.now();
    const desktop = await Desktop.start(home, signedIn?.env ?? {});
    // One lasting inspector connection polled every 20 ms: a process per poll would load the machine
    // while it measures.
    const page = await Inspector.connect(`127.0.0.1:${desktop.port}`, { ms: 30000 });
    const probe = signedIn
      ? // The first chat row in the document (polled: the figure carries up to one poll's delay).
        `document.querySelector('[data-testid^="chat-row-"]') ? Date.now() : null`
      : `(() => { const e = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByName('first-paint')[0];
          return e ? performance.timeOrigin + e.startTime : null })()`;
    let paint = null;
    for (const deadline = Date.now() + 30000; !paint; await sleep(20)) {
      paint = await page.eval(probe).catch(() => null);
      if (!paint && Date.now() > deadline) {
        const where = await page.eval('location.href + " " + document.body.innerText.slice(0, 200)').catch(() => '?');
        throw new Error(`timed out waiting for ${signedIn ? 'the chat list' : 'the first paint'} (the page: ${where}; the shell said: ${desktop.output.slice(-2000)})`);
      }
    }
    if (process.env.TIMELINE) {
      // Where the run's time went: the shell's part up to the page's navigation, then the page's own
      // milestones and its requests to the server (start and end), all in ms after the executable was
      // spawned.
      const line = await page
        .eval(`JSON.stringify((() => {
          const n = performance.getEntriesByType('navigation')[0];
          const fcp = performance.getEntriesByName('first-contentful-paint')[0];
          const res = performance.getEntriesByType('resource').map((r) => [r.name.replace(/^.*\\//, '').slice(0, 40), Math.round(r.startTime), Math.round(r.responseEnd)]);
          return { origin: performance.timeOrigin, dcl: n && Math.round(n.domContentLoadedEventEnd), load: n && Math.round(n.loadEventEnd), fcp: fcp && Math.round(fcp.startTime), res };
        })())`)
        .catch(() => null);
      if (line) {
        const t = JSON.parse(line);
        const at = (ms) => Math.round(t.origin - t0 + ms);
        console.log(`run ${i + 1}: navigation ${at(0)}, DOMContentLoaded ${at(t.dcl)}, FCP ${at(t.fcp ?? NaN)}, done ${Math.round(paint - t0)}; ` +
          t.res.map(([name, s, e]) => `${name} ${at(s)}-${at(e)}`).join(', '));
      }
    }
    page.close();
    starts.push(paint - t0);
    if (i === runs - 1) {
      await sleep(5000);
      const pids = descendants(desktop.child.pid);
      pss = pids.reduce((sum, pid) => sum + memoryKiB(pid, 'Pss'), 0);
      rss = pids.reduce((sum, pid) => sum + memoryKiB(pid, 'Rss'), 0);
    }
    await desktop.stop();
  }
} finally {
  signedIn?.stop();
}
starts.sort((a, b) => a - b);
console.log(`cold start to ${signedIn ? 'the signed-in chat list' : 'first paint'}: median ${Math.round(starts[Math.floor(starts.length / 2)])} ms (runs: ${starts.map(Math.round).join(', ')})`);
console.log(`load average (1 min) ${loadBefore.toFixed(1)} before, ${loadavg()[0].toFixed(1)} after, on ${availableParallelism()} CPUs`);
console.log(`memory when idle, shell + web processes: ${(pss / 1024).toFixed(1)} MiB proportional (PSS), ${(rss / 1024).toFixed(1)} MiB resident summed per process`);
