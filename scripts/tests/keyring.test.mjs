// scripts/run's keyring (scripts/lib/keyring.sh, scripts/lib/run-keyring), each case on a private D-Bus
// session: whether an unlocked keyring answers (none, unlocked, locked), and the keyring made for one
// run: it answers and keeps secrets while the command runs, its folder is gone afterwards, and the
// command's exit status comes through.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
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
