// Runs node's test runner under tsx over every *.test.ts below the given folders (node 20's --test
// takes no glob patterns). Fails when it finds no test file at all.
import { spawnSync } from 'node:child_process'
import { readdirSync } from 'node:fs'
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

const roots = process.argv.slice(2)
const files = roots.flatMap((root) => collect(root, [])).sort()
if (files.length === 0) {
  console.error(`no *.test.ts files under ${roots.join(', ')}`)
  process.exit(1)
}
const run = spawnSync(process.execPath, ['--import', 'tsx', '--test', ...files], { stdio: 'inherit' })
process.exit(run.status ?? 1)
