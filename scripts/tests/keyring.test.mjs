// scripts/run's keyring (scripts/lib/keyring.sh, scripts/lib/run-keyring), each case on a private D-Bus
// session: whether an unlocked keyring answers (none, unlocked, locked); the keyring made for one run:
// it answers and keeps secrets while the command runs, its folder is gone afterwards, the command's
// exit status comes through, and a folder left by a run killed outright goes with the next run; the
// kept keyring: made with a password, opened again only with it, and that password asked for at a
// terminal (twice when the keyring is made, without echo, again when wrong).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const lib = path.join(root, 'scripts/lib')

/** Runs a bash script on a private session bus, with keyring.sh loaded and `$tmp` a fresh folder. */
function onPrivateBus(script, args = []) {
  const tmp = mkdtempSync(path.join(tmpdir(), 'vesket-keyring-test-'))
  try {
    const prelude = `set -u; tmp=${JSON.stringify(tmp)}; source ${JSON.stringify(path.join(lib, 'keyring.sh'))}; `
    const out = spawnSync('dbus-run-session', ['--', 'bash', '-c', prelude + script, 'bash', ...args], {
      encoding: 'utf8',
      timeout: 120_000,
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: '' },
    })
    return out
  } finally {
    rmSync(tmp, { recursive: true, force: true })
  }
}

const answers = 'if vesket_keyring_answers; then echo answers=yes; else echo answers=no; fi'

test('a keyring answers only when one runs with its default keyring unlocked', () => {
  const CASES = [
    ['no keyring on the bus', answers],
    [
      'an unlocked keyring',
      `mkdir -m 700 "$tmp/run"; printf pw | XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
       k=$!; until vesket_keyring_answers; do sleep 0.2; done; ${answers}
       gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \\
         --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" >/dev/null
       echo -n "locked: "; ${answers}; kill $k`,
    ],
  ]
  const want = ['answers=no', 'answers=yes\nlocked: answers=no']
  CASES.forEach(([name, script], i) => {
    const out = onPrivateBus(script)
    assert.equal(out.stdout.trim(), want[i], `${name}: ${out.stderr}`)
  })
})

test('the keyring made for a run answers and keeps secrets while the command runs, and is gone afterwards', () => {
  const out = onPrivateBus(
    `bash ${JSON.stringify(path.join(lib, 'run-keyring'))} "$tmp/keyring" bash -c '
       source ${JSON.stringify(path.join(lib, 'keyring.sh'))}
       ${answers}
       printf kept | secret-tool store --label=t service vesket-test username u && secret-tool lookup service vesket-test username u; echo
       ls "$1/data/keyrings"
       exit 3' bash "$tmp/keyring"
     echo "status=$?"; [[ -e "$tmp/keyring" ]] && echo left || echo gone`,
  )
  assert.match(out.stdout, /^answers=yes\nkept\n/, out.stderr)
  assert.match(out.stdout, /login\.keyring/)
  assert.match(out.stdout, /status=3\ngone\n$/)
})

/** Runs run-keyring --kept DIR COMMAND on a private bus with PASSWORD on its standard input. */
function keptRun(dir, password, command) {
  return spawnSync('dbus-run-session', ['--', 'bash', path.join(lib, 'run-keyring'), '--kept', dir, 'bash', '-c', command], {
    encoding: 'utf8',
    input: password,
    timeout: 120_000,
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: '' },
  })
}

test('the kept keyring is made with its password, opens again only with it, and stays', () => {
  const tmp = mkdtempSync(path.join(tmpdir(), 'vesket-kept-keyring-'))
  const dir = path.join(tmp, 'keyring')
  try {
    const made = keptRun(dir, 'first pass', 'printf kept | secret-tool store --label=t service vesket-test username u && echo stored')
    assert.equal(made.stdout, 'stored\n', made.stderr)
    const wrong = keptRun(dir, 'not it', 'echo ran')
    assert.equal(wrong.status, 75, wrong.stderr)
    assert.equal(wrong.stdout, '', 'the command does not run with a wrong password')
    const again = keptRun(dir, 'first pass', 'secret-tool lookup service vesket-test username u; echo " stdin=$(cat)"')
    assert.equal(again.stdout, 'kept stdin=\n', again.stderr)
    assert.ok(existsSync(path.join(dir, 'data/keyrings/login.keyring')))
  } finally {
    rmSync(tmp, { recursive: true, force: true })
  }
})

test('a one-run keyring left by a run killed outright is removed by the next run; one in use and a kept one stay', async () => {
  const tmp = mkdtempSync(path.join(tmpdir(), 'vesket-stale-keyring-'))
  const [killed, live, kept] = ['killed', 'live', 'kept'].map((n) => path.join(tmp, n))
  /** run-keyring DIR on a bus of its own, in a process group of its own, once its command runs. */
  const start = async (dir) => {
    const child = spawn('dbus-run-session', ['--', 'bash', path.join(lib, 'run-keyring'), dir, 'bash', '-c', 'echo up; exec sleep 600'], {
      detached: true,
      stdio: ['ignore', 'pipe', 'ignore'],
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: '' },
    })
    const exited = new Promise((r) => child.once('exit', r))
    await new Promise((resolve, reject) => {
      createInterface({ input: child.stdout }).once('line', resolve)
      child.once('exit', () => reject(new Error(`run-keyring ${dir} ended before its command ran`)))
    })
    return { child, exited }
  }
  const running = []
  try {
    const first = await start(killed)
    running.push(first)
    process.kill(-first.child.pid, 'SIGKILL')
    await first.exited
    assert.ok(existsSync(path.join(killed, 'one-run')), 'the killed run left its keyring folder')
    running.push(await start(live))
    assert.equal(keptRun(kept, 'pass', 'true').status, 0)

    const out = spawnSync(
      'bash',
      [
        '-c',
        `source ${JSON.stringify(path.join(lib, 'keyring.sh'))}; vesket_remove_stale_run_keyrings "$@"`,
        'bash',
        killed,
        live,
        kept,
        path.join(tmp, 'absent'),
      ],
      { encoding: 'utf8' },
    )
    assert.equal(out.status, 0, out.stderr)
    assert.deepEqual(
      [killed, live, kept].map((d) => existsSync(d)),
      [false, true, true],
    )
  } finally {
    for (const { child, exited } of running) {
      try {
        process.kill(-child.pid, 'SIGTERM')
      } catch {
        // already gone
      }
      await exited
    }
    rmSync(tmp, { recursive: true, force: true })
  }
})

// Drives a command on a terminal (python3's pty module): STEPS are [text to wait for, line to type
// then, or null for none]; the answer is all the terminal showed, and the command's status.
const PTY_DRIVER = `
import json, os, pty, sys, select, time
steps = json.loads(sys.argv[1])
pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[2], sys.argv[2:])
seen = b''
def read_some(deadline):
    global seen
    while time.time() < deadline:
        if select.select([fd], [], [], 0.5)[0]:
            try:
                data = os.read(fd, 4096)
            except OSError:
                return False
            seen += data
            return bool(data)
    return False
pos = 0
for wait_for, line in steps:
    while seen.find(wait_for.encode(), pos) < 0:
        if not read_some(time.time() + 120):
            sys.stdout.write(seen.decode(errors='replace') + '\\n[gave up waiting for %r]' % wait_for)
            sys.exit(99)
    pos = seen.find(wait_for.encode(), pos) + len(wait_for)
    if line is not None:
        os.write(fd, line.encode() + b'\\n')
while read_some(time.time() + 120):
    pass
_, status = os.waitpid(pid, 0)
sys.stdout.write(seen.decode(errors='replace'))
sys.exit(os.waitstatus_to_exitcode(status))
`

/** Asks for the password of the kept keyring DIR at a terminal, typing LINES in turn, then opens it with what was accepted. */
function askAtTerminal(dir, lines) {
  const script = `source ${JSON.stringify(path.join(lib, 'keyring.sh'))}
    vesket_ask_keyring_password ${JSON.stringify(dir)} || exit 1
    printf '%s' "$vesket_keyring_password" | vesket_try_kept_keyring ${JSON.stringify(dir)} && echo "opened"`
  return spawnSync('python3', ['-c', PTY_DRIVER, JSON.stringify(lines), 'bash', '-c', script], {
    encoding: 'utf8',
    timeout: 240_000,
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: '' },
  })
}

test('at a terminal the password is asked twice when the keyring is made, without echo, and again when wrong', () => {
  const tmp = mkdtempSync(path.join(tmpdir(), 'vesket-keyring-tty-'))
  const dir = path.join(tmp, 'keyring')
  try {
    const made = askAtTerminal(dir, [
      ['keyring password: ', ''],
      ['keyring password: ', 'sesame-1'],
      ['the same password again: ', 'sesame-2'],
      ['keyring password: ', 'sesame-1'],
      ['the same password again: ', 'sesame-1'],
    ])
    assert.equal(made.status, 0, made.stdout)
    assert.match(made.stdout, /an empty password would leave the keyring unencrypted/)
    assert.match(made.stdout, /the two passwords differ/)
    assert.match(made.stdout, /opened/)
    assert.doesNotMatch(made.stdout, /sesame/, 'the typed password is not echoed')
    assert.ok(existsSync(path.join(dir, 'data/keyrings/login.keyring')))

    const opened = askAtTerminal(dir, [
      ['keyring password (of the keyring kept in', 'sesame-2'],
      ['try again', null],
      ['keyring password (of the keyring kept in', 'sesame-1'],
    ])
    assert.equal(opened.status, 0, opened.stdout)
    assert.equal(opened.stdout.match(/keyring password \(/g)?.length, 2, opened.stdout)
    assert.match(opened.stdout, /wrong password/)
    assert.match(opened.stdout, /opened/)
    assert.doesNotMatch(opened.stdout, /sesame/)
  } finally {
    rmSync(tmp, { recursive: true, force: true })
  }
})
