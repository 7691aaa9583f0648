// Runs node's test runner under tsx over every *.test.ts below the given folders (node 20's --test
// takes no glob patterns). Fails when it finds no test file at all.
//
//   node scripts/run-tests.mjs [--min-concurrency=N] DIR...
//
// Node runs one file less at once than there are CPUs, which is one file at a time on two CPUs. Most
// unit test files spend much of their time waiting on child processes, sockets and timers, so
// --min-concurrency lets that many files run side by side even on a small machine.
import { spawnSync } from 'node:child_process'
import { readdirSync } from 'node:fs'
import { availableParallelism } from 'node:os'
import path from 'node:path'

function collect(dir, out) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules' || entry.name.startsWith('.')) continue
    const full = path.join(dir, entry.name)
    if (entry.isDirectory()) collect(full, out)
    else if (entry.name.endsWith('.test.ts')) out.push(full)
  }
  return out
}

let minConcurrency = 1
const roots = []
for (const arg of process.argv.slice(2)) {
  const m = /^--min-concurrency=(\d+)$/.exec(arg)
  if (m) minConcurrency = Math.max(1, Number(m[1]))
  else if (arg.startsWith('--')) {
    console.error(`unknown option ${arg}`)
    process.exit(2)
  } else roots.push(arg)
}
const files = roots.flatMap((root) => collect(root, [])).sort()
if (files.length === 0) {
  console.error(`no *.test.ts files under ${roots.join(', ')}`)
  process.exit(1)
}
const concurrency = Math.max(availableParallelism() - 1, minConcurrency)
const run = spawnSync(process.execPath, ['--import', 'tsx', '--test', `--test-concurrency=${concurrency}`, ...files], { stdio: 'inherit' })
process.exit(run.status ?? 1)
