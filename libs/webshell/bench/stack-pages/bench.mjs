// Idle memory of the page's libraries alone: the start-up floor (build/libs/webshell/webshell_startup_floor)
// with its one-line page, and the same program serving each stack page (build.mjs builds them: the
// same chat-list-like screen drawn by plain HTML, React, React with react-native-web, and that with
// expo-router), started alternately round after round (the order rotates). Each start waits for its
// page to have drawn the list (a performance mark the page sets at the frame after its rows are in the
// document; the floor: its first paint), then leaves the process tree alone for IDLE_MS and reads its
// memory per process as tests/e2e/bench-startup.mjs does (tests/e2e/process-memory.mjs): PSS and
// anonymous memory of the floor program, the web process and the network process. Each page's figure
// is printed with the median of its differences from the floor's start of the same round. Each kind
// has its own profile, started once before the counted rounds, so every counted start is a second start.
// The "net" and "router-net" pages talk to the local test server, started here on the page port: the
// floor program is told its address and certificate, and the page a session's token (its server.json).
//
//   node libs/webshell/bench/stack-pages/build.mjs
//   taskset -c 6,7 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
//     node --experimental-websocket libs/webshell/bench/stack-pages/bench.mjs
//
// Settings (environment): PAIRS counted rounds (5); IDLE_MS the wait before memory is read (10000);
// PAGES the pages to weigh ("html,net,react,rnw,router,router-net"); STACK_PAGES the folder build.mjs wrote
// (build/stack-pages); VESKET_FLOOR the floor program; JSON=FILE writes every run's figures; HEAP=1
// also weighs each idle page's live script heap (a heap snapshot, after the memory was read);
// BREAKDOWN=1 prints the web process's PSS by mapping (as bench-startup.mjs's BREAKDOWN does).
import { existsSync, writeFileSync } from 'node:fs'
import { availableParallelism, loadavg } from 'node:os'
import path from 'node:path'
import { Desktop, freshHome, root, sleep, startTestServer } from '../../../../tests/e2e/harness.mjs'
import { Inspector } from '../../../../tests/e2e/inspector.mjs'
import { breakdownOf, memoryOf } from '../../../../tests/e2e/process-memory.mjs'

const pairs = Number(process.env.PAIRS ?? 5)
const idleMs = Number(process.env.IDLE_MS ?? 10000)
const pages = (process.env.PAGES ?? 'html,net,react,rnw,router,router-net').split(',').map((p) => p.trim())
const folder = path.resolve(process.env.STACK_PAGES ?? path.join(root, 'build/stack-pages'))
const floorProgram = process.env.VESKET_FLOOR ?? path.join(root, 'build/libs/webshell/webshell_startup_floor')
for (const page of pages) {
  if (!existsSync(path.join(folder, page, 'index.html'))) throw new Error(`no page ${page} in ${folder}: run build.mjs first`)
}

const PAINT = `(() => { const e = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByName('first-paint')[0]; return !!e })()`
const SOCKET = `performance.getEntriesByName('stack-socket-ready').length > 0`
const DRAWN = `(performance.getEntriesByName('stack-list-drawn').length > 0 && document.querySelectorAll('[data-testid^="row-"]').length === 20)`

// One start: until `probe` holds, then IDLE_MS alone, then the tree's memory and the load.
async function startOnce(kind) {
  const desktop = await Desktop.start(kind.home, kind.env, floorProgram)
  try {
    const page = await Inspector.connect(`127.0.0.1:${desktop.port}`, { ms: 30000 })
    try {
      for (const deadline = Date.now() + 60000; !(await page.eval(kind.probe).catch(() => false)); await sleep(20)) {
        if (Date.now() > deadline || desktop.exit) {
          const where = await page.eval('location.href + " " + document.title + " " + document.body.innerText.slice(0, 200)').catch(() => '?')
          throw new Error(`${kind.name}: the page did not draw (the page: ${where}; the program said: ${desktop.output.slice(-2000)})`)
        }
      }
    } finally {
      page.close()
    }
    await sleep(idleMs)
    const result = { memory: memoryOf(desktop.child.pid), load: loadavg()[0] }
    if (process.env.BREAKDOWN) result.breakdown = breakdownOf(desktop.child.pid, 'web')
    if (process.env.HEAP) result.heap = await heapOf(desktop)
    return result
  } finally {
    await desktop.stop()
  }
}

// MiB of the live cells of the page's script heap (WebKit's heap snapshot, taken after a full
// collection), asked for after the memory was read: the snapshot itself grows the heap.
async function heapOf(desktop) {
  const page = await Inspector.connect(`127.0.0.1:${desktop.port}`, { ms: 30000 })
  try {
    const answer = await page.send('Heap.snapshot', {})
    if (answer.error) throw new Error(`no heap snapshot: ${answer.error.message}`)
    const { nodes } = JSON.parse(answer.result.snapshotData)
    let bytes = 0
    for (let i = 1; i < nodes.length; i += 4) bytes += nodes[i]
    return bytes / 1024 / 1024
  } finally {
    page.close()
  }
}

// The test server and a signed-in session for the pages that talk to it.
const netPages = pages.filter((page) => page.endsWith('net'))
const server = netPages.length > 0 ? await startTestServer({ extraOrigins: ['webshell://localhost'] }) : null
const serverEnv = {}
if (server) {
  const me = await server.call('POST', '/__control/users', { name: 'Me' })
  for (const page of netPages) writeFileSync(path.join(folder, page, 'server.json'), JSON.stringify({ origin: server.origin, token: me.token }))
  Object.assign(serverEnv, { STARTUP_FLOOR_SERVER: server.origin, STARTUP_FLOOR_CERTIFICATE: server.certPath })
}

const kinds = [{ name: 'floor', env: {}, probe: PAINT, home: freshHome() }]
for (const page of pages) {
  const net = netPages.includes(page)
  const env = { STARTUP_FLOOR_PAGE: path.join(folder, page), ...(net ? serverEnv : {}) }
  kinds.push({ name: page, env, probe: net ? `(${DRAWN} && ${SOCKET})` : DRAWN, home: freshHome() })
}
const runsOf = Object.fromEntries(kinds.map((k) => [k.name, []]))
const loadStart = loadavg()
try {
  for (const kind of kinds) await startOnce(kind)
  for (let round = 0; round < pairs; round++) {
    for (let k = 0; k < kinds.length; k++) {
      const kind = kinds[(round + k) % kinds.length]
      runsOf[kind.name].push(await startOnce(kind))
    }
  }
} finally {
  await server?.close()
}
const loadEnd = loadavg()

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  const m = s.length >> 1
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2
}
const mib = (kib) => kib / 1024
const signed = (x) => `${x >= 0 ? '+' : '−'}${Math.abs(x).toFixed(1)}`
const parts = ['shell', 'web', 'network', 'total']
const uptime = (l) => l.map((x) => x.toFixed(2)).join(', ')
const loads = Object.values(runsOf).flatMap((runs) => runs.map((r) => r.load))

console.log(`${pairs} rounds, idle ${idleMs / 1000} s; load average ${uptime(loadStart)} at the start, ${uptime(loadEnd)} at the end;`)
console.log(
  `1-minute load when memory was read: ${Math.min(...loads).toFixed(2)} to ${Math.max(...loads).toFixed(2)}, median ${median(loads).toFixed(2)}; ${availableParallelism()} CPUs usable`,
)
for (const [field, what] of [
  ['pss', 'PSS'],
  ['anon', 'anonymous memory'],
]) {
  console.log('')
  console.log(`${what}, MiB: median, and in brackets the median of the rounds' differences from the floor's`)
  console.log(`  ${''.padEnd(10)}${parts.map((p) => p.padStart(18)).join('')}`)
  const of = (r, p) => mib(r.memory[p]?.[field] ?? 0)
  for (const kind of kinds) {
    const runs = runsOf[kind.name]
    const cells = parts.map((p) => {
      const own = median(runs.map((r) => of(r, p))).toFixed(1)
      if (kind.name === 'floor') return own.padStart(18)
      return `${own} (${signed(median(runs.map((r, i) => of(r, p) - of(runsOf.floor[i], p))))})`.padStart(18)
    })
    console.log(`  ${kind.name.padEnd(10)}${cells.join('')}`)
  }
}
if (process.env.HEAP) {
  console.log('')
  console.log(
    "live script heap (heap snapshot) after the memory was read, MiB: median, and in brackets the median of the rounds' differences from the floor's",
  )
  for (const kind of kinds) {
    const xs = runsOf[kind.name].map((r) => r.heap)
    const own = median(xs).toFixed(1)
    const paired = kind.name === 'floor' ? '' : ` (${signed(median(xs.map((x, i) => x - runsOf.floor[i].heap)))})`
    console.log(`  ${kind.name.padEnd(10)}${own}${paired}`)
  }
}
if (process.env.BREAKDOWN) {
  // The web process's PSS by mapping, the largest differences from the floor first.
  const names = new Set(kinds.flatMap((k) => runsOf[k.name].flatMap((r) => Object.keys(r.breakdown))))
  const of = (r, n) => mib(r.breakdown[n] ?? 0)
  const diff = (k, n) => median(runsOf[k.name].map((r, i) => of(r, n) - of(runsOf.floor[i], n)))
  const rows = [...names].sort(
    (a, b) => Math.max(...kinds.map((k) => Math.abs(diff(k, b)))) - Math.max(...kinds.map((k) => Math.abs(diff(k, a)))),
  )
  console.log('')
  console.log(
    "the web process's PSS by mapping, MiB: the floor's median, and each page's median difference from the floor's in the same round",
  )
  console.log(`  ${''.padEnd(24)}${kinds.map((k) => k.name.padStart(11)).join('')}`)
  for (const n of rows.slice(0, 12)) {
    const cells = kinds.map((k) =>
      (k.name === 'floor' ? median(runsOf.floor.map((r) => of(r, n))).toFixed(1) : signed(diff(k, n))).padStart(11),
    )
    console.log(`  ${n.slice(0, 24).padEnd(24)}${cells.join('')}`)
  }
}
if (process.env.JSON) writeFileSync(process.env.JSON, JSON.stringify({ pairs, idleMs, loadStart, loadEnd, runs: runsOf }, null, 1))
