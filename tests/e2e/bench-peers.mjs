// A new user's first screen beside two desktop messengers from Debian (nheko, C++/Qt; dino-im, GTK) and
// the web engine's floor: each program is started in a fresh home, round after round in rotating order,
// pinned to the same cores, and timed to what its window shows, read from the X server (frame-watch.c),
// so every program is measured the same way without asking it anything.
//
//   taskset -c 2-7 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
//     node --experimental-websocket tests/e2e/bench-peers.mjs [--install-peers]
//
// (the display server, the watcher and this script stay off the programs' cores).
//
// Painted: the first frame that stays 300 ms, is not one colour and, for this program, holds a QR code a
// decoder reads (its linking screen, zbarimg). For each start it prints, as medians with the median of the
// rounds' differences from the floor and from the faster peer:
//   - painted, ms from spawn, and the CPU time of all the program's processes up to that frame;
//   - the first frame not of one colour (a window that is not blank);
//   - IDLE_MS later (10 s): anonymous memory and PSS (its footprint) of all its processes.
// With MODES including "in", this program signed in (the test server's account of 20 chats, as in
// bench-startup.mjs) is started too, timed to its first lasting frame, for its idle memory beside the
// peers'.
//
// Settings (environment):
//   --install-peers        installs nheko and dino-im with apt-get first (as root); nothing is installed
//                          without it, and a peer that is not there is left out
//   VESKET_DESKTOP         the program (build/desktop/vesket-desktop-e2e)
//   VESKET_DESKTOP_BEFORE  optional: another build, run in the same rounds as "before"
//   VESKET_FLOOR           the floor program (build/libs/webshell/webshell_startup_floor)
//   VESKET_FLOOR_BEFORE    optional: the floor of the "before" build, run in the same rounds
//   VESKET_E2E_API_PORT    the test server's port the page was exported for (47613)
//   CPUS                   the cores every program is pinned to ("0,1")
//   PAIRS                  counted rounds (7); IDLE_MS the wait before memory is read (10000)
//   MODES                  "out" (the new user), "in" (signed in too): "out" by default
//   PEERS                  "nheko,dino-im"
//   JSON=FILE              writes every run's figures; DEBUG_FRAMES=1 prints the watcher's lines and
//                          keeps each start's frames (/tmp/vesket-frames-*)
//
// A run on a machine where other programs use the test server's port can be given a network of its
// own: unshare -n sh -c 'ip link set lo up; exec taskset -c 2-7 xvfb-run …'.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { execFile } from 'node:child_process';
import { freshHome, root, sleep } from './harness.mjs';
import { memoryOf } from './process-memory.mjs';
import { seed, startServer } from './bench-account.mjs';

const pairs = Number(process.env.PAIRS ?? 7);
const idleMs = Number(process.env.IDLE_MS ?? 10000);
const cpus = process.env.CPUS ?? '0,1';
const modes = new Set((process.env.MODES ?? 'out').split(',').map((m) => m.trim()));
const apiPort = Number(process.env.VESKET_E2E_API_PORT ?? 47613);
const program = process.env.VESKET_DESKTOP ?? path.join(root, 'build/desktop/vesket-desktop-e2e');
const before = process.env.VESKET_DESKTOP_BEFORE || null;
const floorProgram = process.env.VESKET_FLOOR ?? path.join(root, 'build/libs/webshell/webshell_startup_floor');
const floorBefore = process.env.VESKET_FLOOR_BEFORE || null;
const peerNames = (process.env.PEERS ?? 'nheko,dino-im').split(',').filter(Boolean);
const STAY_MS = 300;
const run = promisify(execFile);

if (process.argv.includes('--install-peers')) {
  execFileSync('apt-get', ['install', '-y', '--no-install-recommends', ...peerNames], {
    stdio: 'inherit',
    env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' },
  });
}
const onPath = (name) => (process.env.PATH ?? '').split(':').some((d) => existsSync(path.join(d, name)));
const peers = peerNames.filter((name) => {
  if (onPath(name)) return true;
  console.log(`${name} is not installed (--install-peers installs it): left out`);
  return false;
});

// ---- the watcher and the process tree -------------------------------------------------------------

const watcher = path.join(mkdtempSync(path.join(tmpdir(), 'vesket-frame-watch-')), 'frame-watch');
execFileSync('cc', ['-O2', '-o', watcher, path.join(root, 'tests/e2e/frame-watch.c'), '-lX11']);

// CPU time in ms used so far by `pid` and every process under it (user and system, at the kernel's tick).
const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
function treeCpu(pid) {
  const parent = new Map();
  const ticks = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parent.set(Number(name), Number(f[1]));
    ticks.set(Number(name), Number(f[11]) + Number(f[12]));
  }
  let total = 0;
  for (const [p, t] of ticks) {
    for (let q = p; q > 1; q = parent.get(q) ?? 0) {
      if (q === pid) {
        total += t;
        break;
      }
    }
  }
  return total * TICK_MS;
}

// Whether a frame (a PPM the watcher wrote) holds a QR code the decoder reads.
async function holdsQr(file) {
  return run('zbarimg', ['--quiet', '--raw', file]).then(
    ({ stdout }) => stdout.trim().length > 0,
    () => false,
  );
}

// Starts `exe` pinned to CPUS in `home`, watches its window until it is painted, and answers the times
// (ms from spawn), the CPU of its tree up to the painted frame and, IDLE_MS later, its memory.
async function startOnce(kind, exe, args, home, env) {
  const frames = mkdtempSync(path.join(tmpdir(), 'vesket-frames-'));
  const t0 = Date.now();
  const child = spawn('taskset', ['-c', cpus, exe, ...args], {
    env: { ...process.env, ...home.env, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  let output = '';
  child.stderr.on('data', (d) => (output = (output + d).slice(-4000)));
  let exited = null;
  child.on('exit', (code, signal) => (exited = { code, signal }));
  const watch = spawn(watcher, [String(child.pid), frames], { stdio: ['ignore', 'pipe', 'inherit'] });
  const seen = [];
  let latest = 0;
  createInterface({ input: watch.stdout }).on('line', (line) => {
    if (process.env.DEBUG_FRAMES) console.log(line);
    const [tag, at, index, uniform] = line.split(' ');
    latest = Number(at);
    if (tag === 'F') seen.push({ at: Number(at), index: Number(index), uniform: uniform === '1' });
  });
  const samples = [];
  try {
    let painted = null;
    const refused = new Set();
    for (const deadline = Date.now() + 60000; !painted; await sleep(15)) {
      samples.push({ at: Date.now(), cpu: treeCpu(child.pid) });
      if (exited || Date.now() > deadline) throw new Error(`${kind.name}: no lasting first screen (${exited ? `it ended: ${JSON.stringify(exited)}` : 'timed out'}; it said: ${output})`);
      const last = seen.at(-1);
      if (!last || last.uniform || refused.has(last.index) || latest - last.at < STAY_MS) continue;
      if (kind.qr && !(await holdsQr(path.join(frames, `frame-${last.index}.ppm`)))) {
        refused.add(last.index);
        continue;
      }
      painted = last;
    }
    // The tree's CPU at the painted frame, between the samples around it.
    const after = samples.findIndex((s) => s.at >= painted.at);
    const a = samples[Math.max(0, after - 1)];
    const b = samples[after] ?? samples.at(-1);
    const cpu = b.at === a.at ? b.cpu : a.cpu + ((b.cpu - a.cpu) * (painted.at - a.at)) / (b.at - a.at);
    const drawn = seen.find((f) => !f.uniform);
    let memory = null;
    if (idleMs > 0) {
      await sleep(idleMs);
      memory = memoryOf(child.pid).total;
    }
    return { ms: painted.at - t0, cpu, drawnMs: drawn.at - t0, memory };
  } finally {
    watch.kill();
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {}
    const killer = setTimeout(() => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
    }, 5000);
    if (!exited) await new Promise((r) => child.once('exit', r));
    clearTimeout(killer);
    if (!process.env.DEBUG_FRAMES) rmSync(frames, { recursive: true, force: true });
  }
}

// ---- the rounds -----------------------------------------------------------------------------------

const kinds = [];
const runsOf = {};
// A fresh home for every start of a kind (a first start), but the one the signed-in kind keeps.
const fresh = (start) => async () => {
  const home = freshHome();
  try {
    return await start(home);
  } finally {
    rmSync(home.dir, { recursive: true, force: true });
  }
};
let server = null;
const loadStart = loadavg();
try {
  server = await startServer(apiPort);
  // The server runs in a process group of its own: stopped when this script is.
  for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => (server?.stop(), process.exit(1)));
  kinds.push({ name: 'floor', run: fresh((home) => startOnce({ name: 'floor' }, floorProgram, [], home, {})) });
  if (floorBefore) kinds.push({ name: 'floor before', run: fresh((home) => startOnce({ name: 'floor before' }, floorBefore, [], home, {})) });
  const programs = [['program', program], ...(before ? [['before', before]] : [])];
  for (const [name, exe] of programs) {
    kinds.push({ name: `${name} new user`, ours: true, run: fresh((home) => startOnce({ name, qr: true }, exe, [], home, server.env)) });
  }
  for (const peer of peers) kinds.push({ name: peer, peer: true, run: fresh((home) => startOnce({ name: peer }, peer, [], home, {})) });
  if (modes.has('in')) {
    for (const [name, exe] of programs) {
      const home = freshHome();
      await seed(home, server, exe);
      kinds.push({ name: `${name} signed in`, run: () => startOnce({ name: `${name} signed in` }, exe, [], home, server.env) });
    }
  }
  // One start of each first, not counted: the programs' files in the system's cache.
  for (const kind of kinds) await kind.run();
  for (let round = 0; round < pairs; round++) {
    for (let k = 0; k < kinds.length; k++) {
      const kind = kinds[(round + k) % kinds.length];
      (runsOf[kind.name] ??= []).push(await kind.run());
    }
    process.stderr.write(`round ${round + 1} of ${pairs} (load ${loadavg()[0].toFixed(2)})\n`);
  }
} finally {
  server?.stop();
}
const loadEnd = loadavg();

// ---- the tables -----------------------------------------------------------------------------------

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const signed = (x) => `${x >= 0 ? '+' : '−'}${Math.abs(Math.round(x))}`;
const uptime = (l) => `load average: ${l.map((x) => x.toFixed(2)).join(', ')}`;
const floorRuns = runsOf.floor;
const peerKinds = kinds.filter((k) => k.peer);
// The faster peer: the lower median painted.
const fastest = peerKinds.length ? peerKinds.reduce((a, b) => (median(runsOf[a.name].map((r) => r.ms)) <= median(runsOf[b.name].map((r) => r.ms)) ? a : b)) : null;

console.log(`${pairs} rounds pinned to cores ${cpus}; ${uptime(loadStart)} at the start, ${uptime(loadEnd)} at the end; ${availableParallelism()} CPUs`);
console.log('');
console.log(`first screen, ms from spawn (median), and the median of the rounds' differences from the floor${fastest ? ` and from ${fastest.name}, the faster peer` : ''}`);
const head = ['painted', '− floor', ...(fastest ? [`− ${fastest.name}`] : []), 'CPU', '− floor', ...(fastest ? [`÷ ${fastest.name}`] : []), 'not blank', '− floor'];
console.log(`  ${''.padEnd(20)}${head.map((h) => h.padStart(12)).join('')}`);
for (const kind of kinds) {
  const runs = runsOf[kind.name];
  const paired = (of, other) => median(runs.map((r, i) => of(r) - of(other[i])));
  const ratio = median(runs.map((r, i) => r.cpu / runsOf[fastest?.name]?.[i]?.cpu));
  const cells = [
    Math.round(median(runs.map((r) => r.ms))),
    signed(paired((r) => r.ms, floorRuns)),
    ...(fastest ? [signed(paired((r) => r.ms, runsOf[fastest.name]))] : []),
    Math.round(median(runs.map((r) => r.cpu))),
    signed(paired((r) => r.cpu, floorRuns)),
    ...(fastest ? [ratio.toFixed(2)] : []),
    Math.round(median(runs.map((r) => r.drawnMs))),
    signed(median(runs.map((r, i) => r.drawnMs - floorRuns[i].ms))),
  ];
  console.log(`  ${kind.name.padEnd(20)}${cells.map((c) => String(c).padStart(12)).join('')}`);
  console.log(`  ${''.padEnd(20)}painted runs: ${runs.map((r) => Math.round(r.ms)).join(', ')}; CPU runs: ${runs.map((r) => Math.round(r.cpu)).join(', ')}`);
}
console.log('  (not blank: the first frame not of one colour, its difference from the floor\'s painted frame)');
if (idleMs > 0) {
  const mib = (kib) => (kib / 1024).toFixed(1);
  console.log('');
  console.log(`idle memory of all processes ${idleMs / 1000} s after the first screen, MiB (median): anonymous, and PSS (footprint)`);
  for (const kind of kinds) {
    const runs = runsOf[kind.name];
    console.log(`  ${kind.name.padEnd(20)}${mib(median(runs.map((r) => r.memory.anon))).padStart(10)}${mib(median(runs.map((r) => r.memory.pss))).padStart(10)}`);
  }
}
if (process.env.JSON) writeFileSync(process.env.JSON, JSON.stringify({ pairs, cpus, loadStart, loadEnd, runs: runsOf }, null, 1));
