// How the bridge decides it runs on the desktop, and when it loads the shell's interfaces. Each case runs
// in a fresh process, because both depend on what happened before the bridge was first evaluated.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { fileURLToPath, pathToFileURL } from 'node:url'
import path from 'node:path'

const here = path.dirname(fileURLToPath(import.meta.url))
const bridgeUrl = pathToFileURL(path.join(here, 'bridge.ts')).href

/** Runs `body` as an ES module (top-level await allowed) under tsx; resolves with what it printed. */
function runScript(body: string): Promise<string> {
  return new Promise((resolve, reject) => {
    execFile(
      process.execPath,
      ['--import', 'tsx', '--input-type=module', '--eval', body],
      { cwd: path.join(here, '..', '..'), timeout: 60_000 },
      (err, stdout, stderr) => (err ? reject(new Error(`${err.message}\n${stderr}`)) : resolve(stdout.trim())),
    )
  })
}

const FAKE_SHELL = `{
  invoke: async (cmd, args) => ({ cmd, args }),
  listen: async () => 1,
  unlisten: async () => {},
}`

describe('isDesktop', { concurrency: true }, () => {
  const CASES: [name: string, setup: string, want: boolean][] = [
    ['no window (a build run outside a page)', '', false],
    ['a browser page without the marker', 'globalThis.window = globalThis', false],
    ['a null marker', 'globalThis.window = { __WEBSHELL_IPC__: null }', false],
    ['a string marker', 'globalThis.window = { __WEBSHELL_IPC__: "yes" }', false],
    ['the shell marker', `globalThis.window = { __WEBSHELL_IPC__: ${FAKE_SHELL} }`, true],
    [
      'a marker that appears after the bridge was evaluated',
      `globalThis.window = {}; await import('${bridgeUrl}'); globalThis.window.__WEBSHELL_IPC__ = ${FAKE_SHELL}`,
      false,
    ],
  ]
  for (const [name, setup, want] of CASES) {
    test(name, async () => {
      const out = await runScript(`${setup}\nconst b = await import('${bridgeUrl}')\nconsole.log(JSON.stringify(b.isDesktop))`)
      assert.equal(JSON.parse(out), want)
    })
  }
})

// Records every module the process loads, through a loader hook. A sentinel module marks the end of a
// step: once it shows up, every load before it has been reported.
const TRACE = `
import { register } from 'node:module'
import { MessageChannel } from 'node:worker_threads'
const hooks = 'data:text/javascript,' + encodeURIComponent(
  'let port; export function initialize(d) { port = d.port } ' +
  'export async function load(url, ctx, next) { port.postMessage(url); return next(url, ctx) }')
const { port1, port2 } = new MessageChannel()
register(hooks, { parentURL: import.meta.url, data: { port: port2 }, transferList: [port2] })
const loaded = []
const waiters = []
port1.on('message', (url) => { loaded.push(url); for (const w of waiters.splice(0)) w() })
let step = 0
async function settled() {
  const mark = 'data:text/javascript,export default ' + ++step
  await import(mark)
  while (!loaded.includes(mark)) await new Promise((r) => waiters.push(r))
  return loaded.filter((u) => /shell-(page|events)/.test(u)).map((u) => u.replace(/^.*\\/desktop\\//, ''))
}
`

describe('shell interfaces load lazily', { concurrency: true }, () => {
  test('each interface loads on its first use only, once', async () => {
    const out = await runScript(`${TRACE}
globalThis.window = { __WEBSHELL_IPC__: ${FAKE_SHELL} }
const b = await import('${bridgeUrl}')
const steps = { evaluated: await settled() }
const answer = await b.invoke('shell_app_info')
steps.afterInvoke = await settled()
await b.invoke('core_list_devices', { all: true })
await b.listen('desktop:menu', () => {})
steps.afterListen = await settled()
await b.listen('desktop:update-ready', () => {})
steps.end = await settled()
steps.answer = answer
console.log(JSON.stringify(steps))
port1.close()`)
    assert.deepEqual(JSON.parse(out), {
      evaluated: [],
      afterInvoke: ['shell-page.ts'],
      afterListen: ['shell-page.ts', 'shell-events.ts'],
      end: ['shell-page.ts', 'shell-events.ts'],
      answer: { cmd: 'shell_app_info', args: {} },
    })
  })

  test('off the desktop, invoke and listen reject with a TypeError', async () => {
    const out = await runScript(`
globalThis.window = globalThis
const b = await import('${bridgeUrl}')
const names = []
for (const call of [() => b.invoke('shell_app_info'), () => b.listen('desktop:menu', () => {})]) {
  await call().then(() => names.push('resolved'), (e) => names.push(e.constructor.name))
}
console.log(JSON.stringify(names))`)
    assert.deepEqual(JSON.parse(out), ['TypeError', 'TypeError'])
  })
})
