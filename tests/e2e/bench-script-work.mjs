// The page's heaviest script work in the desktop window's script engine, as the shell sets the engine
// up and with the engine's own compiler thresholds, threads and heap size: parsing a 10 MB chat export
// and sealing and opening 5 MB (app/bench/script-work.ts, bundled here). Each start runs the work
// three times in a row (the first run includes compiling it); starts alternate between the two
// set-ups, round after round.
//
//   xvfb-run -a dbus-run-session -- node --experimental-websocket tests/e2e/bench-script-work.mjs
//
// Settings (environment): VESKET_DESKTOP the program (build/desktop/vesket-desktop-e2e); ROUNDS (3).
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { availableParallelism } from 'node:os';
import { Desktop, freshHome, root } from './harness.mjs';
import { Inspector } from './inspector.mjs';

const program = process.env.VESKET_DESKTOP ?? path.join(root, 'build/desktop/vesket-desktop-e2e');
const rounds = Number(process.env.ROUNDS ?? 3);
const app = path.join(root, 'app');
const work = execFileSync(
  path.join(app, 'node_modules/.bin/esbuild'),
  ['bench/script-work.ts', '--bundle', '--format=iife', `--alias:@=./src`, '--log-level=warning'],
  { cwd: app, maxBuffer: 1 << 26 },
).toString();

// The engine's defaults for what the shell changes (its compiler thresholds, its marking threads, one
// per core up to eight, its compiler threads, and the heap size of its first collection); a value in
// the environment stands over the shell's.
const ENGINE_DEFAULTS = {
  JSC_thresholdForJITAfterWarmUp: '500',
  JSC_thresholdForOptimizeAfterWarmUp: '1000',
  JSC_thresholdForOptimizeAfterLongWarmUp: '1000',
  JSC_numberOfGCMarkers: String(Math.min(availableParallelism(), 8)),
  JSC_maxNumberOfWorklistThreads: '3',
  JSC_largeHeapSize: '33554432',
};
const setups = [
  ['as the shell sets it', {}],
  ['engine defaults', ENGINE_DEFAULTS],
];

const results = Object.fromEntries(setups.map(([name]) => [name, []]));
for (let round = 0; round < rounds; round++) {
  for (const [name, env] of round % 2 ? [...setups].reverse() : setups) {
    const desktop = await Desktop.start(freshHome(), env, program);
    try {
      const page = await Inspector.connect(`127.0.0.1:${desktop.port}`, { ms: 30000 });
      await page.eval(`${work};1`);
      const runs = [];
      for (let i = 0; i < 3; i++) runs.push(JSON.parse(await page.eval('__scriptWork()')));
      results[name].push(runs);
      page.close();
    } finally {
      await desktop.stop();
    }
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
console.log(`${rounds} rounds; ms, median of the rounds (first, second, third run of a start)`);
for (const [name] of setups) {
  const cell = (what) => [0, 1, 2].map((i) => median(results[name].map((runs) => runs[i][what]))).join(' / ');
  console.log(`  ${name.padEnd(22)} parse 10 MB: ${cell('parse').padEnd(18)} seal and open 5 MB: ${cell('seal')}`);
}
