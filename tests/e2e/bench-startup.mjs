// Measures the desktop executable's cold start to the page's first paint (median of 5 runs, a fresh
// profile each time) and the resident memory of the shell with its web processes once idle.
//   xvfb-run -a dbus-run-session -- node --experimental-websocket tests/e2e/bench-startup.mjs
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { Desktop, freshHome, until, sleep } from './harness.mjs';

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

const starts = [];
let pss = 0;
let rss = 0;
for (let i = 0; i < runs; i++) {
  const home = freshHome();
  const t0 = Date.now();
  const desktop = await Desktop.start(home);
  const paint = await until(() => desktop.eval(`(() => {
    const e = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByName('first-paint')[0];
    return e ? performance.timeOrigin + e.startTime : null })()`), 'the first paint', 30000);
  starts.push(paint - t0);
  if (i === runs - 1) {
    await sleep(5000);
    const pids = descendants(desktop.child.pid);
    pss = pids.reduce((sum, pid) => sum + memoryKiB(pid, 'Pss'), 0);
    rss = pids.reduce((sum, pid) => sum + memoryKiB(pid, 'Rss'), 0);
  }
  await desktop.stop();
}
starts.sort((a, b) => a - b);
console.log(`cold start to first paint: median ${Math.round(starts[Math.floor(starts.length / 2)])} ms (runs: ${starts.map(Math.round).join(', ')})`);
console.log(`memory when idle, shell + web processes: ${(pss / 1024).toFixed(1)} MiB proportional (PSS), ${(rss / 1024).toFixed(1)} MiB resident summed per process`);
