// Start-up time and idle memory of the desktop program against the web engine's floor: the floor
// program (build/libs/webshell/webshell_startup_floor: GTK and WebKit started as the shell starts them,
// a one-line page from the shell's app scheme) and the program are run alternately, round after round,
// and each figure is printed as a median with its difference from the floor's.
//
//   xvfb-run -a dbus-run-session -- node --experimental-websocket tests/e2e/bench-startup.mjs
//
// Every round starts, in turn (the order rotates from round to round):
//   - the floor, timed to its first contentful paint;
//   - the program signed out, timed to its first contentful paint (the picture of its start screen that
//     the last start kept, drawn before the page's code runs), and to the frame in which the page draws
//     its linking screen itself;
//   - the program signed in, timed to the frame that first draws a row of the chat list (the kept
//     picture's, or the page's own when there is none), and to the frame of the page's own first row;
//   - the program signed in as a user acts ("click"): the page's own first chat row is clicked (a real
//     pointer click through the display) as soon as the page has drawn it, and the start is timed to the
//     frame after that chat's composer shows. A few seconds later, with the page running, another row
//     is clicked and timed to its composer the same way (click to composer, measured in the page).
// Each kind keeps one profile for all its runs (one of its own: the start screen's picture is shown
// only by the build of the page that took it), started once before the counted runs (and kept running
// until the page has kept its caches and its start screen's picture), so every counted start is a
// second start: a returning user's (the chat list cached by the page, the page's files in the system's
// cache). The signed-in runs talk to the local test server, started on the port the
// program's page was exported for, with an account of 20 chats; the keyring is a private one. Both
// run for the signed-out starts as well, which ask the keychain and the server too.
// After each paint the process tree is left alone for IDLE_MS and then its memory is read per process
// (proportional set size, and the private part of it): the shell, the web process, the network process.
// The CPU time each process has used by the paint is printed too: on a loaded machine it varies far
// less than the wall time.
//
// Settings (environment):
//   VESKET_DESKTOP         the program (build/desktop/vesket-desktop-e2e); it must embed a page exported
//                          for the local test server (scripts/build does that)
//   VESKET_E2E_API_PORT    that server's port (47613)
//   VESKET_DESKTOP_BEFORE  optional: a second build of the program (or several, separated by commas),
//                          run in the same rounds on profiles of its own, printed as its own rows (a
//                          change's before and after in one run)
//   VESKET_FLOOR           the floor program (build/libs/webshell/webshell_startup_floor)
//   PAIRS                  counted rounds (10); IDLE_MS the wait before memory is read (10000, 0 skips
//                          memory; the click starts never read it); MODES "out,in,click" (any of
//                          them alone skips the others);
//                          TIMELINE=1 prints where each start of the program spent its time; BREAKDOWN=1 prints
//                          the web process's memory by mapping (BREAKDOWN=shell or network: that process's);
//                          JSON=FILE writes every run's figures; HEAP=DIR writes a heap snapshot of the
//                          idle page of every start that reads memory (see writeHeapSnapshot)
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { availableParallelism, loadavg } from 'node:os';
import { Desktop, freshHome, sleep, root, xdotool } from './harness.mjs';
import { seed, startServer } from './bench-account.mjs';
import { waitFor } from '../support/wait.mjs';
import { Inspector } from './inspector.mjs';
import { breakdownOf, descendants, kindOf, memoryOf } from './process-memory.mjs';

const pairs = Number(process.env.PAIRS ?? 10);
const idleMs = Number(process.env.IDLE_MS ?? 10000);
const modes = new Set((process.env.MODES ?? 'out,in,click').split(',').map((m) => m.trim()));
const apiPort = Number(process.env.VESKET_E2E_API_PORT ?? 47613);
const program = process.env.VESKET_DESKTOP ?? path.join(root, 'build/desktop/vesket-desktop-e2e');
const before = process.env.VESKET_DESKTOP_BEFORE || null;
const floorProgram = process.env.VESKET_FLOOR ?? path.join(root, 'build/libs/webshell/webshell_startup_floor');

// ---- memory ----------------------------------------------------------------------------------

// CPU time in ms spent so far, per kind of process of the tree (user and system, at the kernel's tick).
const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
function cpuOf(rootPid) {
  const out = { total: 0 };
  for (const pid of descendants(rootPid)) {
    const kind = kindOf(pid, rootPid);
    let stat;
    try {
      stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      continue;
    }
    if (!kind) continue;
    // The fields after the command's name (which may hold spaces) in brackets: utime is the 12th, stime the 13th.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ms = (Number(fields[11]) + Number(fields[12])) * TICK_MS;
    out[kind] = (out[kind] ?? 0) + ms;
    out.total += ms;
  }
  return out;
}

// ---- one start -------------------------------------------------------------------------------

const PAINT = `(() => { const e = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByName('first-paint')[0];
  return e ? performance.timeOrigin + e.startTime : null })()`;
// The frame that first draws an element for which `test` holds (FIRST: one matching `selector`): an observer installed as soon as the page
// can be reached notes the element's arrival and the next frame's time; an element already there when
// it is installed is timed at the frame after that (later than it was, never earlier).
const FIRST_WHEN = (test, slot) => `(() => {
  const w = window, found = () => ${test}, at = '__bench_${slot}', seen = '__benchSeen_${slot}';
  if (w[at]) return w[at];
  const mark = () => requestAnimationFrame(() => { w[at] ??= performance.timeOrigin + performance.now(); });
  if (w[seen]) return null;
  if (found()) { w[seen] = true; mark(); return null; }
  const observer = new MutationObserver(() => { if (found()) { observer.disconnect(); mark(); } });
  w[seen] = observer;
  observer.observe(document, { childList: true, subtree: true });
  return null;
})()`;
const FIRST = (selector, slot) => FIRST_WHEN(`document.querySelector('${selector}')`, slot);
// The page's own first chat row, and its own linking screen (the signed-out start inside the shell).
const ROW = FIRST('[data-testid^="chat-row-"]', 'row');
const LINKING = FIRST('[data-testid="link-device-screen"]', 'linking');
// The composer of an open chat, drawn by the page: the first one, and one drawn after `NOTE_COMPOSERS`
// marked those on show (the next chat's).
const COMPOSER = FIRST('[data-testid="composer-input"]', 'composer');
const NOTE_COMPOSERS = `(() => { for (const e of document.querySelectorAll('[data-testid="composer-input"]')) e.__benchOld = true; return true })()`;
const NEW_COMPOSER = FIRST_WHEN(`[...document.querySelectorAll('[data-testid="composer-input"]')].some((e) => !e.__benchOld)`, 'composer2');
// The page's own first chat row (the first but the open chat's, with `other`): its chat id and its
// middle in the page's CSS pixels.
const ROW_AT = (other = false) => `(() => { const open = decodeURIComponent(location.pathname.split('/chat/')[1] ?? '');
  const row = [...document.querySelectorAll('[data-testid^="chat-row-"]')].find((r) => !${other} || r.dataset.testid.slice(9) !== open); if (!row) return null;
  const r = row.getBoundingClientRect(); return { id: row.dataset.testid.slice(9), x: r.left + r.width / 2, y: r.top + r.height / 2,
    scale: devicePixelRatio, w: innerWidth, h: innerHeight } })()`;
// Notes in the page the time of the next pointer press (the click's own moment, as the page has it).
const WATCH_PRESS = (slot) => `(() => { window.__benchPress_${slot} = null; addEventListener('pointerdown', () => { window.__benchPress_${slot} ??= performance.timeOrigin + performance.now() }, { capture: true, once: true }); return true })()`;
const PRESSED = (slot) => `(window.__benchPress_${slot} ?? null)`;
// The start screen's picture the page keeps for the next start: the signed-out screen's, or the user's
// chat list's (sealed).
const PICTURED = `(() => { const u = localStorage.getItem('zelk.user'); return localStorage.getItem(u === null ? 'zelk.cache.startScreen' : 'zelk.cache.startScreen.' + u) !== null })()`;
// The frame at which the page set the performance mark `name`.
const MARK = (name) => `(() => { const e = performance.getEntriesByName('${name}')[0]; return e ? performance.timeOrigin + e.startTime : null })()`;
// The frame that first shows the start screen's picture (the page's own mark).
const PICTURE = MARK('start-screen-picture');
// Signed in: the first frame with a chat row, the picture's or the page's own.
const ANY_ROW = `(${PICTURE} ?? ${ROW})`;
// The user's chat list in the page's storage (sealed under the user's data key).
const CACHED = `(() => { const u = localStorage.getItem('zelk.user'); return u === null ? 'no user' : localStorage.getItem('zelk.cache.chats.' + u) === null ? 'no' : 'yes' })()`;
const TIMELINE = `JSON.stringify((() => {
  const n = performance.getEntriesByType('navigation')[0];
  const fcp = performance.getEntriesByName('first-contentful-paint')[0];
  const res = performance.getEntriesByType('resource').map((r) => [r.name.replace(/^.*\\//, '').slice(0, 40), Math.round(r.startTime), Math.round(r.responseEnd)]);
  for (const m of performance.getEntriesByType('mark')) res.push([m.name, Math.round(m.startTime), Math.round(m.startTime)]);
  res.sort((a, b) => a[1] - b[1]);
  return { origin: performance.timeOrigin, dcl: n && Math.round(n.domContentLoadedEventEnd), fcp: fcp && Math.round(fcp.startTime), res };
})())`;

// Starts `exe` on `home`, waits for `probe` to answer a time, and answers the time from spawn to it in
// ms, with the tree's memory IDLE_MS later. `settled`, when given, is an expression that must hold
// before the program is stopped (the first start of a profile waits for the page's caches with it).
async function startOnce(exe, home, env, probe, label, settled = null, liveProbe = null, clicks = false) {
  const t0 = Date.now();
  const desktop = await Desktop.start(home, env, exe);
  // The window's place on the display, found while the page starts (a click needs it at once).
  const geometry = clicks ? desktop.geometry() : null;
  geometry?.catch(() => {});
  try {
    // One lasting inspector connection polled every 10 ms: a process per poll would load the machine
    // while it measures.
    const page = await Inspector.connect(`127.0.0.1:${desktop.port}`, { ms: 30000 });
    let at = null;
    let live = null;
    // Whether the page found the chat list cached: asked as soon as the page answers, before its code runs.
    let cached = null;
    for (const deadline = Date.now() + 30000; !at || (liveProbe && !live); await sleep(10)) {
      cached ??= await page.eval(CACHED).catch(() => null);
      at ??= await page.eval(probe).catch(() => null);
      if (liveProbe) live ??= await page.eval(liveProbe).catch(() => null);
      if ((!at || (liveProbe && !live)) && (Date.now() > deadline || desktop.exit)) {
        const where = await page.eval('location.href + " " + document.body.innerText.slice(0, 200)').catch(() => '?');
        throw new Error(`${label}: timed out (the page: ${where}; the program said: ${desktop.output.slice(-2000)})`);
      }
    }
    const cpu = cpuOf(desktop.child.pid);
    const click = clicks ? await clickRows(page, desktop, await geometry, label, t0) : null;
    if (process.env.TIMELINE && exe !== floorProgram) {
      const line = await page.eval(TIMELINE).catch(() => null);
      if (line) {
        const t = JSON.parse(line);
        const ms = (x) => Math.round(t.origin - t0 + x);
        console.log(`  ${label}${cached === 'yes' ? ' (chat list cached)' : ''}: navigation ${ms(0)}, DOMContentLoaded ${ms(t.dcl)}, FCP ${ms(t.fcp ?? NaN)}, done ${Math.round(at - t0)}; ` +
          t.res.map(([name, s, e]) => `${name} ${ms(s)}-${ms(e)}`).join(', '));
      }
    }
    if (settled) await waitFor(() => page.eval(settled), `${label}: the page's caches`, 60000);
    // The snapshot is asked for on this connection: the inspector serves one at a time.
    const heap = process.env.HEAP && exe !== floorProgram && idleMs > 0 && !clicks;
    if (!heap) page.close();
    let memory = null;
    if (idleMs > 0 && !clicks) {
      await sleep(idleMs);
      memory = memoryOf(desktop.child.pid);
      if (process.env.BREAKDOWN) memory.breakdown = breakdownOf(desktop.child.pid, process.env.BREAKDOWN === '1' ? 'web' : process.env.BREAKDOWN);
      if (heap) await writeHeapSnapshot(page, label).finally(() => page.close());
    }
    return { ms: at - t0, liveMs: live === null ? null : live - t0, cpu, memory, ...click };
  } finally {
    await desktop.stop();
  }
}

// With HEAP=DIR, the idle page's script heap (WebKit's heap snapshot: every live cell with its size,
// class and references, taken after a full collection) is written to DIR, one file per start, after
// the memory was read (the snapshot itself grows the heap). tests/e2e/heap-summary.mjs reads them.
let heapSnapshots = 0;
// What the idle page holds outside plain script objects, counted in the page.
const CENSUS = `JSON.stringify((() => {
  let rules = 0, cssText = 0;
  for (const sheet of document.styleSheets) { try { for (const r of sheet.cssRules) { rules++; cssText += r.cssText.length } } catch {} }
  let stored = 0;
  for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); stored += k.length + (localStorage.getItem(k) ?? '').length }
  const images = [...document.images].map((i) => i.naturalWidth * i.naturalHeight * 4).reduce((a, b) => a + b, 0);
  return { elements: document.getElementsByTagName('*').length, cssRules: rules, cssTextChars: cssText, localStorageChars: stored,
    imageBytesDecoded: images, images: document.images.length, fonts: [...document.fonts].filter((f) => f.status === 'loaded').length,
    scripts: performance.getEntriesByType('resource').filter((r) => r.initiatorType === 'script').map((r) => r.name.replace(/^.*\\//, '').slice(0, 24) + ' ' + r.decodedBodySize) };
})())`;
async function writeHeapSnapshot(page, label) {
  console.log(`  ${label}: ${await page.eval(CENSUS).catch((e) => e.message)}`);
  const answer = await Promise.race([page.send('Heap.snapshot', {}), sleep(90000).then(() => ({ error: { message: 'no answer in 90 s' } }))]);
  if (answer.error) return console.log(`  ${label}: no heap snapshot (${answer.error.message})`);
  mkdirSync(process.env.HEAP, { recursive: true });
  const file = path.join(process.env.HEAP, `${label.replace(/\W+/g, '-')}-${++heapSnapshots}.json`);
  writeFileSync(file, answer.result.snapshotData);
  console.log(`  ${label}: heap snapshot ${file}`);
}

// A real click (pointer moved and pressed through the display) at the page's CSS point (x, y).
async function clickAt(where, x, y) {
  const sx = Math.round(where.x + x * (where.scale ?? 1));
  const sy = Math.round(where.y + y * (where.scale ?? 1));
  await xdotool('mousemove', '--sync', String(sx), String(sy), 'click', '1');
}

// Clicks the page's first own row at once, and answers when that chat's composer was drawn (ms from
// spawn) and how long after the press; then, a few seconds on, another row, timed from press to composer.
async function clickRows(page, desktop, window, label, t0) {
  const until = async (expr, what) => {
    for (const deadline = Date.now() + 30000; ; await sleep(10)) {
      const v = await page.eval(expr).catch(() => null);
      if (v) return v;
      if (Date.now() > deadline || desktop.exit) {
        const where = await page.eval('location.href + " " + document.body.innerText.slice(0, 200)').catch(() => '?');
        throw new Error(`${label}: timed out waiting for ${what} (the page: ${where}; the program said: ${desktop.output.slice(-2000)})`);
      }
    }
  };
  const first = await until(ROW_AT(), 'the first row');
  await page.eval(`${WATCH_PRESS('a')} && ${COMPOSER} === null`);
  await clickAt({ ...window, scale: first.scale }, first.x, first.y);
  const opened = await until(COMPOSER, 'the first chat\'s composer');
  const pressed = await until(PRESSED('a'), 'the press');
  // The page running: its start's work done or under way for a while.
  await sleep(3000);
  const second = await until(ROW_AT(true), 'another row');
  await page.eval(`${NOTE_COMPOSERS} && ${WATCH_PRESS('b')} && ${NEW_COMPOSER} === null`);
  await clickAt({ ...window, scale: second.scale }, second.x, second.y);
  const reopened = await until(NEW_COMPOSER, 'the second chat\'s composer');
  const pressedAgain = await until(PRESSED('b'), 'the second press');
  return { openMs: opened - t0, clickMs: opened - pressed, runningClickMs: reopened - pressedAgain };
}

// ---- the rounds ------------------------------------------------------------------------------

const runsOf = {};
const kinds = [];
const add = (name, run) => kinds.push({ name, run });
const floorHome = freshHome();
add('floor', () => startOnce(floorProgram, floorHome, {}, PAINT, 'floor'));
// Other builds to compare: one is "before"; several are named by their files.
const others = before ? before.split(',') : [];
const programs = [['program', program], ...others.map((exe) => [others.length === 1 ? 'before' : path.basename(exe), exe])];
let server = null;
const loadStart = loadavg();
try {
  // Signed out too, the page asks the keychain and may talk to the server: both are there for every start.
  server = await startServer(apiPort);
  if (modes.has('out')) {
    for (const [name, exe] of programs) {
      const home = freshHome();
      add(`${name} signed out`, (first) => startOnce(exe, home, server.env, PAINT, `${name} signed out`, first ? PICTURED : null, LINKING));
    }
  }
  if (modes.has('in')) {
    for (const [name, exe] of programs) {
      const home = freshHome();
      await seed(home, server, program);
      add(`${name} signed in`, (first) => startOnce(exe, home, server.env, ANY_ROW, `${name} signed in`, first ? `${CACHED} === 'yes' && ${PICTURED}` : null, ROW));
    }
  }
  if (modes.has('click')) {
    for (const [name, exe] of programs) {
      const home = freshHome();
      await seed(home, server, program);
      // The first start fills the caches without clicking: the picture is of the list as a start shows it.
      add(`${name} click`, (first) =>
        first
          ? startOnce(exe, home, server.env, ANY_ROW, `${name} click`, `${CACHED} === 'yes' && ${PICTURED}`, ROW)
          : startOnce(exe, home, server.env, ANY_ROW, `${name} click`, null, ROW, true),
      );
    }
  }
  // The first start of each kind fills its profile (and the signed-in page's caches); not counted.
  for (const kind of kinds) await kind.run(true);
  for (let round = 0; round < pairs; round++) {
    for (let k = 0; k < kinds.length; k++) {
      const kind = kinds[(round + k) % kinds.length];
      (runsOf[kind.name] ??= []).push(await kind.run());
    }
  }
} finally {
  server?.stop();
}
const loadEnd = loadavg();

// ---- the tables ------------------------------------------------------------------------------

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const signed = (x, unit) => `${x >= 0 ? '+' : '−'}${Math.abs(x).toFixed(unit === 'ms' ? 0 : 1)} ${unit}`;
const floorRuns = runsOf.floor;
const floorMs = median(floorRuns.map((r) => r.ms));
const uptime = (l) => `load average: ${l.map((x) => x.toFixed(2)).join(', ')}`;

console.log(`${pairs} rounds; ${uptime(loadStart)} at the start, ${uptime(loadEnd)} at the end; ${availableParallelism()} CPUs`);
console.log('');
console.log('start-up, ms from spawn (median; difference from the floor: of the medians, and the median of the rounds\' differences)');
console.log(`  floor, first paint: ${Math.round(floorMs)} (runs: ${floorRuns.map((r) => Math.round(r.ms)).join(', ')})`);
for (const kind of kinds.slice(1)) {
  const runs = runsOf[kind.name];
  const ms = median(runs.map((r) => r.ms));
  const paired = median(runs.map((r, i) => r.ms - floorRuns[i].ms));
  const what = kind.name.endsWith('signed out') ? 'first paint' : 'first chat row';
  const line = (text, of) => {
    const xs = runs.map(of);
    const m = median(xs);
    const p = median(xs.map((x, i) => x - floorRuns[i].ms));
    console.log(`${text}: ${Math.round(m)}, floor ${signed(m - floorMs, 'ms')}, paired ${signed(p, 'ms')} (runs: ${xs.map(Math.round).join(', ')})`);
  };
  const indent = `  ${''.padEnd(kind.name.length)}  `;
  line(`  ${kind.name}, ${what}`, (r) => r.ms);
  if (runs.every((r) => r.liveMs !== null)) line(`${indent}drawn by the page itself`, (r) => r.liveMs);
  if (runs.every((r) => r.openMs !== undefined)) {
    line(`${indent}its first row clicked, the chat open`, (r) => r.openMs);
    const plain = (text, of) => console.log(`${indent}${text}: ${Math.round(median(runs.map(of)))} (runs: ${runs.map((r) => Math.round(of(r))).join(', ')})`);
    plain('click to composer, at the start', (r) => r.clickMs);
    plain('click to composer, the page running', (r) => r.runningClickMs);
  }
}
console.log('');
console.log('CPU time up to that point, ms (median), per process: the machine\'s load lengthens the wall time more than this');
const cpuParts = ['shell', 'web', 'network', 'total'];
console.log(`  ${''.padEnd(22)}${cpuParts.map((p) => p.padStart(10)).join('')}`);
for (const kind of kinds) {
  const runs = runsOf[kind.name];
  console.log(`  ${kind.name.padEnd(22)}${cpuParts.map((p) => String(Math.round(median(runs.map((r) => r.cpu[p] ?? 0)))).padStart(10)).join('')}`);
}
if (idleMs > 0) {
  const mib = (kib) => kib / 1024;
  const parts = ['shell', 'web', 'network', 'other', 'total'];
  const medianOf = (runs, part, field) => median(runs.map((r) => mib(r.memory[part]?.[field] ?? 0)));
  console.log('');
  console.log(`idle memory ${idleMs / 1000} s after the paint, MiB (median): PSS, and in brackets its private part`);
  console.log(`  ${''.padEnd(22)}${parts.map((p) => p.padStart(16)).join('')}`);
  for (const kind of kinds) {
    const runs = runsOf[kind.name];
    if (runs.some((r) => r.memory === null)) continue;
    const cells = parts.map((p) => `${medianOf(runs, p, 'pss').toFixed(1)} (${medianOf(runs, p, 'priv').toFixed(1)})`.padStart(16));
    console.log(`  ${kind.name.padEnd(22)}${cells.join('')}`);
    if (kind.name === 'floor') continue;
    const diff = parts.map((p) => signed(medianOf(runs, p, 'pss') - medianOf(floorRuns, p, 'pss'), 'MiB').padStart(16));
    console.log(`  ${'  − floor'.padEnd(22)}${diff.join('')}`);
  }
  // Anonymous memory (heaps, stacks) is the process's own: PSS also moves with how many other programs on
  // the machine map the same libraries, this does not.
  console.log('');
  console.log('anonymous memory (heaps and stacks) at the same moment, MiB (median), and the median of the rounds\' differences from the floor');
  console.log(`  ${''.padEnd(22)}${parts.map((p) => p.padStart(16)).join('')}`);
  for (const kind of kinds) {
    const runs = runsOf[kind.name];
    if (runs.some((r) => r.memory === null)) continue;
    const anon = (r, p) => mib(r.memory[p]?.anon ?? 0);
    const cells = parts.map((p) => {
      const own = median(runs.map((r) => anon(r, p))).toFixed(1);
      if (kind.name === 'floor') return own.padStart(16);
      return `${own} (${signed(median(runs.map((r, i) => anon(r, p) - anon(floorRuns[i], p))), 'MiB')})`.padStart(16);
    });
    console.log(`  ${kind.name.padEnd(22)}${cells.join('')}`);
  }
  if (process.env.BREAKDOWN) {
    // One kind's PSS by mapping (the web process's, or BREAKDOWN's kind), the largest differences from the floor's first.
    const measured = kinds.filter((k) => runsOf[k.name].every((r) => r.memory));
    const names = new Set(measured.flatMap((k) => runsOf[k.name].flatMap((r) => Object.keys(r.memory.breakdown ?? {}))));
    const of = (k, n) => median(runsOf[k.name].map((r) => mib(r.memory.breakdown?.[n] ?? 0)));
    const rows = [...names].map((n) => [n, measured.map((k) => of(k, n))]).sort((a, b) => Math.max(...b[1].map((x) => Math.abs(x - b[1][0]))) - Math.max(...a[1].map((x) => Math.abs(x - a[1][0]))));
    console.log('');
    console.log(`the ${process.env.BREAKDOWN === '1' ? 'web' : process.env.BREAKDOWN} process's PSS by mapping, MiB (median)`);
    console.log(`  ${''.padEnd(32)}${measured.map((k) => k.name.slice(0, 15).padStart(16)).join('')}`);
    for (const [n, xs] of rows.slice(0, 25)) console.log(`  ${n.slice(0, 32).padEnd(32)}${xs.map((x) => x.toFixed(1).padStart(16)).join('')}`);
  }
}
if (process.env.JSON) writeFileSync(process.env.JSON, JSON.stringify({ pairs, loadStart, loadEnd, runs: runsOf }, null, 1));
