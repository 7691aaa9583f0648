// scripts/run's handling of the local test server (scripts/lib/testserver.sh): the whole process group
// stops on every way out, a previous run's state file or server is never taken for the new one, and a
// port in use gets a clear message or the next free port.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const prelude = `set -u; root=${JSON.stringify(root)}; source "$root/scripts/lib/testserver.sh"; `

function bash(script) {
  return spawnSync('bash', ['-c', prelude + script], { encoding: 'utf8', timeout: 120_000 })
}

function values(stdout) {
  return Object.fromEntries(
    stdout
      .split('\n')
      .filter((l) => l.includes('='))
      .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
  )
}

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0)
    return true
  } catch {
    return false
  }
}

async function listen(port = 0) {
  const server = net.createServer()
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, '127.0.0.1', resolve)
  })
  return server
}

// A port that is free, with the next one free too.
async function freePair() {
  for (;;) {
    const a = await listen()
    const port = a.address().port
    const b = await listen(port + 1).catch(() => null)
    a.close()
    if (b) {
      b.close()
      return port
    }
  }
}

function outDir() {
  return mkdtempSync(path.join(tmpdir(), 'vesket-run-'))
}

test('a started server answers from its own state; stopping it leaves no process and frees the port', async () => {
  const out = outDir()
  const port = await freePair()
  const run = bash(`vesket_start_test_server ${out} ${port} fixed || exit 9
    echo "pgid=$VESKET_SERVER_PGID"; echo "origin=$VESKET_SERVER_ORIGIN"
    vesket_port_in_use ${port} && echo listening=yes
    vesket_stop_test_server
    vesket_port_in_use ${port} || echo freed=yes
    [[ -e ${out}/testserver.json ]] || echo state=gone`)
  assert.equal(run.status, 0, run.stderr + run.stdout)
  const v = values(run.stdout)
  assert.equal(v.origin, `https://127.0.0.1:${port}`)
  assert.equal(v.listening, 'yes')
  assert.equal(v.freed, 'yes')
  assert.equal(v.state, 'gone')
  assert.equal(groupAlive(Number(v.pgid)), false, 'no process of the server group is left')
  rmSync(out, { recursive: true, force: true })
})

test('the server stops when the script exits with an error or is terminated', async () => {
  const port = await freePair()
  for (const ending of ['error', 'SIGTERM']) {
    const out = outDir()
    const script = `trap vesket_stop_test_server EXIT; trap 'exit 143' TERM
      vesket_start_test_server ${out} ${port} fixed || exit 9
      echo "pgid=$VESKET_SERVER_PGID"
      ${ending === 'error' ? 'false || exit 3' : 'sleep 120 >/dev/null 2>&1 & wait $!'}`
    const child = spawn('bash', ['-c', prelude + script], { stdio: ['ignore', 'pipe', 'pipe'] })
    let stdout = ''
    const pgid = await new Promise((resolve, reject) => {
      child.stdout.on('data', (d) => {
        stdout += d
        const m = /pgid=(\d+)/.exec(stdout)
        if (m) resolve(Number(m[1]))
      })
      child.on('exit', () => reject(new Error(`exited before starting the server: ${stdout}`)))
    })
    if (ending === 'SIGTERM') child.kill('SIGTERM')
    const code = await new Promise((resolve) => (child.exitCode !== null ? resolve(child.exitCode) : child.on('exit', resolve)))
    assert.equal(code, ending === 'error' ? 3 : 143, ending)
    assert.equal(groupAlive(pgid), false, `${ending}: no process of the server group is left`)
    assert.equal(await listen(port).then((s) => (s.close(), true)), true, `${ending}: the port is free again`)
    rmSync(out, { recursive: true, force: true })
  }
})

test("a port in use is refused with a message, and a previous run's state file is not taken for a server", async () => {
  const out = outDir()
  const blocker = await listen()
  const port = blocker.address().port
  const state = path.join(out, 'testserver.json')
  writeFileSync(state, JSON.stringify({ origin: `https://127.0.0.1:${port}`, certPath: '/x', pid: process.pid }) + '\n')
  const run = bash(`vesket_start_test_server ${out} ${port} fixed && echo started=yes; echo "origin=$VESKET_SERVER_ORIGIN"`)
  blocker.close()
  const v = values(run.stdout)
  assert.equal(v.started, undefined)
  assert.equal(v.origin, '')
  assert.match(run.stderr, new RegExp(`port ${port} on 127\\.0\\.0\\.1 is in use`))
  assert.equal(existsSync(state), false, 'the stale state file is removed')
  rmSync(out, { recursive: true, force: true })
})

test('without a fixed port, a port in use moves on to the next free one and says so', async () => {
  const out = outDir()
  const port = await freePair()
  const blocker = await listen(port)
  const run = bash(`vesket_start_test_server ${out} ${port} || exit 9
    echo "port=$VESKET_SERVER_PORT"; echo "pgid=$VESKET_SERVER_PGID"
    vesket_stop_test_server`)
  blocker.close()
  assert.equal(run.status, 0, run.stderr + run.stdout)
  const v = values(run.stdout)
  assert.match(run.stdout, new RegExp(`port ${port} is in use; trying ${port + 1}`))
  assert.equal(v.port, String(port + 1))
  assert.equal(groupAlive(Number(v.pgid)), false)
  rmSync(out, { recursive: true, force: true })
})
