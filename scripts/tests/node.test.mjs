// Which Node the scripts use (scripts/lib/node.sh): the machine's when it is 20.19 or newer, otherwise
// Node 20 from the npm registry's `node` package in tools/node. The machine's node and npm are played
// by fakes on PATH; the fake npm records what it was asked and "installs" a fake node.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const PINNED = /vesket_node_package="node@([0-9.]+)"/.exec(readFileSync(path.join(root, 'scripts/lib/node.sh'), 'utf8'))[1]

function executable(file, text) {
  mkdirSync(path.dirname(file), { recursive: true })
  writeFileSync(file, text)
  chmodSync(file, 0o755)
}

// A machine whose node reports `version` (none at all when null), with a recording npm.
function machine(version) {
  const dir = mkdtempSync(path.join(tmpdir(), 'vesket-node-'))
  const bin = path.join(dir, 'bin')
  mkdirSync(bin)
  // The rest of the machine: the tools the scripts call, and no other node.
  const sys = path.join(dir, 'sys')
  mkdirSync(sys)
  for (const tool of ['sh', 'bash', 'mkdir', 'ln', 'rm', 'chmod', 'cat', 'dirname', 'readlink', 'env']) {
    symlinkSync(`/usr/bin/${tool}`, path.join(sys, tool))
  }
  if (version) executable(path.join(bin, 'node'), `#!/bin/sh\necho ${version}\n`)
  // npm install --prefix DIR ... node@X: what the `node` package leaves behind.
  executable(
    path.join(bin, 'npm'),
    `#!/bin/bash
echo "$*" >>"${dir}/npm-calls"
prefix=""; pkg=""
while (($#)); do case "$1" in --prefix) prefix="$2"; shift;; node@*) pkg="$1";; esac; shift; done
mkdir -p "$prefix/node_modules/node/bin"
printf '#!/bin/sh\\necho v%s\\n' "\${pkg#node@}" >"$prefix/node_modules/node/bin/node"
chmod +x "$prefix/node_modules/node/bin/node"
`,
  )
  return { dir, bin, path: `${bin}:${sys}`, tools: path.join(dir, 'tools', 'node'), calls: () => (existsSync(path.join(dir, 'npm-calls')) ? readFileSync(path.join(dir, 'npm-calls'), 'utf8').trim().split('\n') : []) }
}

function run(m, script) {
  const r = spawnSync(
    'bash',
    ['-c', `set -u; root=${JSON.stringify(root)}; source "$root/scripts/lib/node.sh"; ${script}`],
    { encoding: 'utf8', env: { PATH: m.path, VESKET_NODE_DIR: m.tools } },
  )
  assert.equal(r.status, 0, r.stderr + r.stdout)
  return r.stdout.trim()
}

test('versions at or above 20.19 are new enough', () => {
  const cases = [
    ['v20.19.0', true],
    ['v20.20.2', true],
    ['v21.0.0', true],
    ['v22.12.1', true],
    ['v20.18.3', false],
    ['v18.19.0', false],
    ['v9.99.0', false],
    ['20.19.0', true],
    ['', false],
    ['not a version', false],
  ]
  const m = machine('v20.19.0')
  for (const [version, ok] of cases) {
    assert.equal(run(m, `vesket_node_version_ok '${version}' && echo yes || echo no`), ok ? 'yes' : 'no', version)
  }
  rmSync(m.dir, { recursive: true, force: true })
})

test("a machine node of 20.19 or newer is kept: nothing is installed and PATH is left alone", () => {
  for (const version of ['v20.19.0', 'v22.3.0']) {
    const m = machine(version)
    assert.equal(run(m, 'vesket_ensure_node; node --version; command -v node'), `${version}\n${m.bin}/node`)
    assert.deepEqual(m.calls(), [])
    assert.equal(existsSync(m.tools), false)
    rmSync(m.dir, { recursive: true, force: true })
  }
})

test('an older or missing machine node gets the pinned Node 20 in tools/node, once, and every script uses it', () => {
  for (const version of ['v18.19.0', 'v20.18.0', null]) {
    const m = machine(version)
    const first = run(m, 'vesket_ensure_node >/dev/null; node --version; command -v node')
    assert.equal(first, `v${PINNED}\n${m.tools}/bin/node`, String(version))
    assert.equal(m.calls().length, 1)
    assert.match(m.calls()[0], new RegExp(`^install --prefix ${m.tools} .*node@${PINNED.replaceAll('.', '\\.')}$`))
    // A second setup installs nothing; a script that only calls vesket_use_node gets the same node.
    assert.equal(run(m, 'vesket_ensure_node; node --version'), `v${PINNED}`)
    assert.equal(run(m, 'vesket_use_node; node --version'), `v${PINNED}`)
    assert.equal(m.calls().length, 1)
    rmSync(m.dir, { recursive: true, force: true })
  }
})

test('a copy of another version in tools/node is replaced by the pinned one', () => {
  const m = machine('v18.19.0')
  executable(path.join(m.tools, 'bin', 'node'), '#!/bin/sh\necho v20.1.0\n')
  assert.equal(run(m, 'vesket_ensure_node >/dev/null; node --version'), `v${PINNED}`)
  assert.equal(m.calls().length, 1)
  rmSync(m.dir, { recursive: true, force: true })
})
