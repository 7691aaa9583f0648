// Reading a chat export in the desktop window, as the import screen reads it (`readExport`): time, the
// longest gap between the runs of a 20 ms timer in the page (how long the page could not answer), and
// the web process's peak memory above what it held before (its workers included), for the files of
// app/bench/import-work.ts (5 MB of invalid UTF-8, five 10 MB lines, 1,000,000 short lines, a UTF-16
// export full of NUL bytes, a zip whose chat entry lies about its size, an ordinary 50 MB export
// zipped), and no file at all (the gaps that the machine's load makes by itself). Each file is read in
// a fresh start of the program: the file is built in the page first, then the web process's peak
// resident size is reset to its current size (/proc/PID/clear_refs), the file is read (the preview),
// and the peak read back; then it is read again with every message, as the import reads it after the
// preview.
//
//   xvfb-run -a dbus-run-session -- node --experimental-websocket tests/e2e/bench-import-work.mjs
//
// Settings (environment): VESKET_DESKTOP the program (build/desktop/vesket-desktop-e2e); ROUNDS (3);
// SRC the page's source folder to bundle (app/src; another checkout's gives the figures before a change);
// KINDS the files to read, separated by commas (all of them). The machine's load is printed with the
// figures.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Desktop, freshHome, root } from './harness.mjs';
import { Inspector } from './inspector.mjs';
import { waitFor } from '../support/wait.mjs';

const program = process.env.VESKET_DESKTOP ?? path.join(root, 'build/desktop/vesket-desktop-e2e');
const rounds = Number(process.env.ROUNDS ?? 3);
const app = path.join(root, 'app');
const src = path.resolve(process.env.SRC ?? path.join(app, 'src'));
const work = execFileSync(
  path.join(app, 'node_modules/.bin/esbuild'),
  ['bench/import-work.ts', '--bundle', '--format=iife', `--alias:@=${src}`, '--log-level=warning'],
  { cwd: app, maxBuffer: 1 << 26 },
).toString();

function webProcess(rootPid) {
  const table = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,comm='])
    .toString()
    .trim()
    .split('\n')
    .map((l) => l.trim().split(/\s+/));
  const tree = new Set([String(rootPid)]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, ppid] of table) if (tree.has(ppid) && !tree.has(pid)) (tree.add(pid), (grew = true));
  }
  return table.find(([pid, , comm]) => tree.has(pid) && comm.startsWith('WebKitWebProces'))?.[0];
}

const statusKiB = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

const ALL_KINDS = ['idle', 'invalid-utf8', 'long-lines', 'million-lines', 'nul-export', 'lying-zip', 'export-zip'];
const kinds = process.env.KINDS ? process.env.KINDS.split(',') : ALL_KINDS;
const loadBefore = readFileSync('/proc/loadavg', 'utf8').trim();
const results = Object.fromEntries(kinds.map((k) => [k, []]));
for (let round = 0; round < rounds; round++) {
  for (const kind of kinds) {
    const desktop = await Desktop.start(freshHome(), {}, program);
    try {
      const page = await Inspector.connect(`127.0.0.1:${desktop.port}`, { ms: 30000 });
      await page.eval(`${work};1`);
      await page.eval(`__prepare(${JSON.stringify(kind)})`);
      const pid = await waitFor(() => webProcess(desktop.child.pid), 'the web process');
      // The program's own start is over before anything is measured.
      await page.eval('__settle()');
      await waitFor(() => page.eval('__settled'), 'a quiet page', { timeoutMs: 120_000 });
      const before = statusKiB(pid, 'VmRSS');
      writeFileSync(`/proc/${pid}/clear_refs`, '5');
      // Twice: the preview (its peak is the one measured), then the preview and every message again.
      const runs = [];
      for (let i = 0; i < 2; i++) {
        await page.eval(`__importWork(${i === 1})`);
        runs.push(JSON.parse(await waitFor(() => page.eval('__importResult'), `the reading of ${kind}`, { timeoutMs: 600_000 })));
        if (i === 0) runs[0].peak = statusKiB(pid, 'VmHWM');
      }
      results[kind].push({ runs, before });
      page.close();
    } finally {
      await desktop.stop();
    }
  }
}

const mib = (kib) => (kib / 1024).toFixed(0);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
console.log(
  `${rounds} rounds, medians (preview / preview and every message of a start); page source ${path.relative(root, src) || src}; ` +
    `load ${loadBefore} before, ${readFileSync('/proc/loadavg', 'utf8').trim()} after`,
);
for (const kind of kinds) {
  const rows = results[kind];
  const two = (f) => [0, 1].map((i) => median(rows.map((r) => f(r.runs[i])))).join(' / ');
  console.log(
    `  ${kind.padEnd(13)} ${two((r) => r.ms).padStart(11)} ms, ` +
      `longest page gap ${two((r) => r.longest).padStart(11)} ms, ` +
      `web process peak +${mib(median(rows.map((r) => r.runs[0].peak - r.before)))} MiB over ${mib(median(rows.map((r) => r.before)))} MiB: ` +
      `${rows[0].runs[0].outcome} / ${rows[0].runs[1].outcome}`,
  );
}
