// The Windows dependencies' cache (scripts/lib/windows-deps.sh): sources are taken only when their .dsc
// has the pinned hash, a warm run fetches and builds nothing, a failed build leaves no cache entry, and
// moving a build into its final folder rewrites the text files that name it but never a library.
// apt-get, dpkg-source, dpkg-query and the cross compiler are fakes on PATH; the build recipes are
// replaced by functions that record their call and write a small prefix.
import { after, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const NAMES = ['openssl', 'libsodium', 'googletest', 'nlohmann_json']

function executable(file, text) {
  mkdirSync(path.dirname(file), { recursive: true })
  writeFileSync(file, text)
  chmodSync(file, 0o755)
}

const made = []
after(() => made.forEach((d) => rmSync(d, { recursive: true, force: true })))

const dscText = (name) => `Source: ${name}\nVersion: 1.0-1\n`
const sha256 = (text) => createHash('sha256').update(text).digest('hex')

function machine() {
  const dir = mkdtempSync(path.join(tmpdir(), 'vesket-mingw-'))
  made.push(dir)
  const bin = path.join(dir, 'bin')
  // apt-get: the archive list, an update, and "source --download-only NAME=VERSION", which writes the
  // .dsc found in $dir/dsc/NAME (what the archive serves).
  executable(
    path.join(bin, 'apt-get'),
    `#!/bin/bash
echo "apt-get $*" >>"${dir}/calls"
case "$*" in
  *indextargets*) echo "Debian http://archive.invalid/debian bookworm main" ;;
  *" source "*)
    spec="\${@: -1}"; name="\${spec%%=*}"
    # A pinned version the archive no longer has (superseded by a newer upload).
    [[ $spec == *=* && -f "${dir}/gone/$name" ]] && { echo "E: Can not find version"; exit 100; }
    cp "${dir}/dsc/$name" "./\${name}_1.0-1.dsc" ;;
esac
exit 0
`,
  )
  executable(path.join(bin, 'dpkg-source'), `#!/bin/bash\nmkdir -p "\${@: -1}" && echo source >"\${@: -1}/README"\n`)
  executable(path.join(bin, 'dpkg-query'), `#!/bin/bash\necho 3.11.2-2\n`)
  executable(path.join(bin, 'x86_64-w64-mingw32-gcc-posix'), `#!/bin/bash\necho "fake gcc 12"\n`)
  executable(path.join(bin, 'x86_64-w64-mingw32-g++-posix'), `#!/bin/bash\necho "fake g++ 12"\n`)
  mkdirSync(path.join(dir, 'dsc'))
  for (const name of NAMES) writeFileSync(path.join(dir, 'dsc', name), dscText(name))
  const pins = NAMES.filter((n) => n !== 'nlohmann_json')
    .map((n) => `"${n} 1.0-1 ${sha256(dscText(n))}"`)
    .join(' ')
  const cache = path.join(dir, 'cache')
  // Each recipe records its call; one named in $dir/fail fails after writing part of its prefix. The
  // library holds its build folder's name, as a real static library may (a configured path).
  const recipes = NAMES.map(
    (n) => `vesket_mingw_build_${n}() {
  echo "build ${n}" >>"${dir}/calls"
  mkdir -p "$2/lib/pkgconfig"
  printf 'prefix=%s\\nlibdir=%s/lib\\n' "$2" "$2" >"$2/lib/pkgconfig/${n}.pc"
  [[ -f "${dir}/fail" && $(cat "${dir}/fail") == ${n} ]] && return 1
  printf 'LIB\\0%s\\0END' "$2" >"$2/lib/lib${n}.a"
}`,
  ).join('\n')
  return {
    dir,
    cache,
    run() {
      const script = `set -uo pipefail; root=${JSON.stringify(root)}
source "$root/scripts/lib/windows-deps.sh"
vesket_mingw_sources=(${pins})
${recipes}
vesket_windows_deps && echo "PREFIX=$VESKET_MINGW_DEPS"`
      const r = spawnSync('bash', ['-c', script], {
        encoding: 'utf8',
        env: { PATH: `${bin}:/usr/bin:/bin`, HOME: dir, VESKET_MINGW_CACHE: cache },
      })
      const prefix = /PREFIX=(.*)/.exec(r.stdout)?.[1]
      return { status: r.status, out: r.stdout + r.stderr, prefix }
    },
    calls: () => (existsSync(path.join(dir, 'calls')) ? readFileSync(path.join(dir, 'calls'), 'utf8').trim().split('\n') : []),
    clearCalls: () => rmSync(path.join(dir, 'calls'), { force: true }),
    entries: () => readdirSync(cache).filter((e) => !['apt', 'src'].includes(e) && !e.endsWith('.log')).sort(),
  }
}

test('a cold run builds each dependency once into one prefix; a warm run fetches and builds nothing', () => {
  const m = machine()
  const cold = m.run()
  assert.equal(cold.status, 0, cold.out)
  assert.deepEqual(
    m.calls().filter((c) => c.startsWith('build')),
    NAMES.map((n) => `build ${n}`),
  )
  // The prefix's text files name the prefix itself, not the folder each part was built in.
  const pc = readFileSync(path.join(cold.prefix, 'lib/pkgconfig/openssl.pc'), 'utf8')
  assert.equal(pc, `prefix=${cold.prefix}\nlibdir=${cold.prefix}/lib\n`)
  // A library is never rewritten: it keeps the folder name it was built with, bytes and length intact.
  const lib = readFileSync(path.join(cold.prefix, 'lib/libopenssl.a'))
  assert.match(lib.toString('latin1'), /^LIB\0.*openssl-[0-9a-f]{16}\.tmp\0END$/)

  m.clearCalls()
  const warm = m.run()
  assert.equal(warm.status, 0, warm.out)
  assert.equal(warm.prefix, cold.prefix)
  assert.deepEqual(m.calls(), [])
})

test('a source whose .dsc does not have the pinned hash is refused before anything is built', () => {
  const m = machine()
  writeFileSync(path.join(m.dir, 'dsc', 'libsodium'), dscText('libsodium') + 'Files: changed\n')
  const r = m.run()
  assert.notEqual(r.status, 0)
  assert.match(r.out, /libsodium_1\.0-1\.dsc has SHA-256 [0-9a-f]{64}, expected [0-9a-f]{64}; refusing it/)
  assert.ok(!m.calls().includes('build libsodium'), m.calls().join('\n'))
  assert.ok(!m.entries().some((e) => e.startsWith('libsodium-') || e.startsWith('prefix-')), m.entries().join(' '))
  assert.ok(!existsSync(path.join(m.cache, 'src/libsodium-1.0-1')))
})

test('a failed build leaves no cache entry, and the next run builds it again', () => {
  const m = machine()
  writeFileSync(path.join(m.dir, 'fail'), 'googletest')
  const failed = m.run()
  assert.notEqual(failed.status, 0)
  assert.match(failed.out, /building googletest failed/)
  assert.ok(!m.entries().some((e) => e.startsWith('googletest-') || e.startsWith('prefix-')), m.entries().join(' '))

  rmSync(path.join(m.dir, 'fail'))
  m.clearCalls()
  const again = m.run()
  assert.equal(again.status, 0, again.out)
  assert.deepEqual(
    m.calls().filter((c) => c.startsWith('build')),
    ['build googletest', 'build nlohmann_json'],
  )
})

test('a pinned version gone from the archive gives way to the newest upload, with a warning', () => {
  const m = machine()
  mkdirSync(path.join(m.dir, 'gone'))
  writeFileSync(path.join(m.dir, 'gone', 'openssl'), '')
  // The newer upload has another .dsc: the pin's hash cannot hold for it.
  writeFileSync(path.join(m.dir, 'dsc', 'openssl'), dscText('openssl') + 'Version: 1.0-2\n')
  const r = m.run()
  assert.equal(r.status, 0, r.out)
  assert.match(r.out, /openssl 1\.0-1 is no longer in the archive; taking the newest openssl \(update the pin\)/)
  assert.ok(
    m.calls().some((c) => c.endsWith(' source --download-only openssl')),
    m.calls().join('\n'),
  )
  assert.ok(m.calls().includes('build openssl'))
})
