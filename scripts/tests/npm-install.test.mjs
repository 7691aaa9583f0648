// Installing node_modules (scripts/lib/npm-install.sh): npm ci once per set of package files and node,
// later installs (a fresh or moved checkout) copied from the cache outside the checkout, and never a
// cache entry that is partial or made for other files. npm is played by a fake on PATH, which records each call and "installs" a file holding the lock file's contents.
import { after, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')

function executable(file, text) {
  mkdirSync(path.dirname(file), { recursive: true })
  writeFileSync(file, text)
  chmodSync(file, 0o755)
}

const PACKAGE = JSON.stringify({ name: 'app', scripts: { test: 'node --test' }, dependencies: { dep: '1.0.0' } })

const made = []
after(() => made.forEach((d) => rmSync(d, { recursive: true, force: true })))

function machine() {
  const dir = mkdtempSync(path.join(tmpdir(), 'vesket-npm-'))
  made.push(dir)
  const bin = path.join(dir, 'bin')
  executable(
    path.join(bin, 'npm'),
    `#!/bin/bash
echo "$PWD $*" >>"${dir}/npm-calls"
[[ -f "${dir}/npm-fails" ]] && { mkdir -p node_modules/half; exit 1; }
mkdir -p node_modules/dep
cp package-lock.json node_modules/dep/installed-from
`,
  )
  const m = {
    dir,
    cache: path.join(dir, 'cache'),
    calls: () => (existsSync(path.join(dir, 'npm-calls')) ? readFileSync(path.join(dir, 'npm-calls'), 'utf8').trim().split('\n') : []),
    // A checkout with one package folder holding the given lock file.
    checkout(name, lock) {
      const co = path.join(dir, name)
      mkdirSync(path.join(co, 'app'), { recursive: true })
      writeFileSync(path.join(co, 'app/package.json'), PACKAGE)
      writeFileSync(path.join(co, 'app/package-lock.json'), lock)
      return co
    },
    install(co) {
      const r = spawnSync(
        'bash',
        ['-c', `set -euo pipefail; root=${JSON.stringify(co)}; source ${JSON.stringify(root)}/scripts/lib/node.sh; source ${JSON.stringify(root)}/scripts/lib/npm-install.sh; vesket_npm_install "$root/app"`],
        { encoding: 'utf8', env: { PATH: `${bin}:${path.dirname(process.execPath)}:/usr/bin:/bin`, HOME: dir, VESKET_NODE_MODULES_CACHE: path.join(dir, 'cache') } },
      )
      return { status: r.status, out: r.stdout + r.stderr }
    },
    installed: (co) => readFileSync(path.join(co, 'app/node_modules/dep/installed-from'), 'utf8'),
    entries: () => (existsSync(m.cache) ? readdirSync(m.cache).sort() : []),
  }
  return m
}

test('a second checkout with the same package files is installed from the cache, without npm', () => {
  const m = machine()
  const a = m.checkout('a', 'lock 1')
  assert.equal(m.install(a).status, 0)
  assert.equal(m.calls().length, 1)
  assert.equal(m.installed(a), 'lock 1')
  assert.equal(m.entries().length, 1)

  // The same checkout again: nothing to do.
  assert.equal(m.install(a).status, 0)
  assert.equal(m.calls().length, 1)

  const b = m.checkout('b', 'lock 1')
  const r = m.install(b)
  assert.equal(r.status, 0, r.out)
  assert.match(r.out, /taken from the cache/)
  assert.equal(m.calls().length, 1)
  assert.equal(m.installed(b), 'lock 1')

  // A copy, not links: what a checkout writes into its node_modules stays out of the cache.
  writeFileSync(path.join(b, 'app/node_modules/dep/installed-from'), 'changed by a test')
  const c = m.checkout('c', 'lock 1')
  assert.equal(m.install(c).status, 0)
  assert.equal(m.installed(c), 'lock 1')
})

test('other package files install with npm, and a changed lock file replaces the old node_modules', () => {
  const m = machine()
  const a = m.checkout('a', 'lock 1')
  m.install(a)
  writeFileSync(path.join(a, 'app/package-lock.json'), 'lock 2')
  assert.equal(m.install(a).status, 0)
  assert.equal(m.calls().length, 2)
  assert.equal(m.installed(a), 'lock 2')
  assert.equal(m.entries().length, 2)

  // Back to the first lock: from the cache again.
  writeFileSync(path.join(a, 'app/package-lock.json'), 'lock 1')
  assert.equal(m.install(a).status, 0)
  assert.equal(m.calls().length, 2)
  assert.equal(m.installed(a), 'lock 1')

  // A new way of running the tests reinstalls nothing; a new dependency or install step does.
  const pkg = path.join(a, 'app/package.json')
  writeFileSync(pkg, JSON.stringify({ ...JSON.parse(PACKAGE), scripts: { test: 'node --test --x' } }))
  assert.equal(m.install(a).status, 0)
  assert.equal(m.calls().length, 2)
  writeFileSync(pkg, JSON.stringify({ ...JSON.parse(PACKAGE), scripts: { test: 'x', postinstall: 'y' } }))
  assert.equal(m.install(a).status, 0)
  assert.equal(m.calls().length, 3)
  writeFileSync(pkg, JSON.stringify({ ...JSON.parse(PACKAGE), dependencies: { dep: '2.0.0' } }))
  assert.equal(m.install(a).status, 0)
  assert.equal(m.calls().length, 4)
})

test('partial, mislabelled or failed cache entries are never used', () => {
  const m = machine()
  const a = m.checkout('a', 'lock 1')
  m.install(a)
  const [entry] = m.entries()
  const full = path.join(m.cache, entry)

  // A run stopped half-way through storing leaves only a temporary folder.
  renameSync(full, path.join(m.cache, '.incomplete.XYZ'))
  const b = m.checkout('b', 'lock 1')
  assert.equal(m.install(b).status, 0)
  assert.equal(m.calls().length, 2, 'npm ran again')
  assert.equal(m.installed(b), 'lock 1')

  // An entry whose key file names other contents.
  writeFileSync(path.join(full, 'key'), 'f'.repeat(64))
  writeFileSync(path.join(full, 'node_modules/dep/installed-from'), 'lock 9')
  const c = m.checkout('c', 'lock 1')
  assert.equal(m.install(c).status, 0)
  assert.equal(m.calls().length, 3, 'npm ran again')
  assert.equal(m.installed(c), 'lock 1')

  // A failing npm ci fails the install and stores nothing.
  writeFileSync(path.join(m.dir, 'npm-fails'), '')
  const d = m.checkout('d', 'lock 3')
  assert.notEqual(m.install(d).status, 0)
  assert.equal(m.entries().filter((e) => !e.startsWith('.')).length, 1)
  rmSync(path.join(m.dir, 'npm-fails'))
  assert.equal(m.install(d).status, 0, 'the next run installs')
  assert.equal(m.installed(d), 'lock 3')
})

test('only the newest entries of a folder are kept', () => {
  const m = machine()
  const a = m.checkout('a', 'lock 0')
  for (let i = 0; i < 5; i++) {
    writeFileSync(path.join(a, 'app/package-lock.json'), `lock ${i}`)
    assert.equal(m.install(a).status, 0)
  }
  assert.equal(m.entries().length, 3)
  writeFileSync(path.join(a, 'app/package-lock.json'), 'lock 4')
  const b = m.checkout('b', 'lock 4')
  assert.equal(m.install(b).status, 0)
  assert.equal(m.calls().length, 5, 'the newest entry is still there')
})
