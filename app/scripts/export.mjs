// The page's offline web export into dist/ (or another folder), finished or not at all.
//
//   node scripts/export.mjs [--force] [--out DIR]
//
// The export is written to a fresh folder beside its destination; a manifest (.vesket-export) listing
// every file with its size is written last, and the folder then replaces the destination. The native
// build embeds a folder only when its manifest is there and matches it, so a failed or unfinished export
// stops the build instead of shipping part of a page.
//
// The manifest also records a hash of the export's inputs: the app's sources and settings, the
// installed packages, the EXPO_PUBLIC_ settings and the node version. When an existing, intact export
// has the same hash, it is kept and nothing is exported (--force exports anyway). Finished exports are
// also kept, by that hash, in a cache outside the checkout (VESKET_EXPORT_CACHE, by default
// ~/.cache/vesket/page-export), so another checkout of the same sources reuses them. The cache keeps
// the few most recently used exports of each set of EXPO_PUBLIC_ settings, so exports for different
// servers (the product's, a local test server's) do not push each other out.
import { spawnSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import {
  copyFileSync,
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  renameSync,
  rmSync,
  statSync,
  utimesSync,
  writeFileSync,
} from 'node:fs'
import { homedir, tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const app = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const dist = path.join(app, 'dist')
export const MANIFEST = '.vesket-export'
// Finished exports kept in the cache for each set of EXPO_PUBLIC_ settings.
export const CACHE_KEEP = 3

// Files of installed packages that the page loads by address, placed at the export's root: the frame
// encryption worker of group calls.
export const PACKAGE_ASSETS = [['livekit-client/dist/livekit-client.e2ee.worker.js', 'livekit-e2ee-worker.js']]

/** Copies the package assets into an export folder. */
export function copyPackageAssets(folder) {
  for (const [from, to] of PACKAGE_ASSETS) copyFileSync(path.join(app, 'node_modules', from), path.join(folder, to))
}

// The import worker's script (src/features/import/import-worker.ts), built on its own and placed at the
// export's root, where the page starts it (a script of the page's own origin, as its content security
// policy requires of workers).
const IMPORT_WORKER_ENTRY = path.join(app, 'src', 'features', 'import', 'import-worker.ts')
export const IMPORT_WORKER_FILE = 'import-worker.js'

/** Builds the import worker's script into a folder (an export, or a test page's). */
export async function addImportWorker(folder) {
  const { build } = await import('esbuild')
  await build({
    entryPoints: [IMPORT_WORKER_ENTRY],
    bundle: true,
    minify: true,
    format: 'iife',
    target: 'es2022',
    outfile: path.join(folder, IMPORT_WORKER_FILE),
    tsconfig: path.join(app, 'tsconfig.json'),
    logLevel: 'error',
  })
}

// The page's first script (src/platform/start-screen/first-script.ts), built on its own: the exported page loads it in
// place of its main scripts, which it then adds itself (after showing the start screen's picture).
const START_ENTRY = path.join(app, 'src', 'platform', 'start-screen', 'first-script.ts')
const SCRIPT_TAG = /<script src="([^"]+)" defer><\/script>/g

const attr = (text) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;')

/**
 * The page `html` with its deferred main scripts replaced: each is preloaded from the head, and the
 * first script at `startSrc` is given their list to add in order.
 */
export function withStartScript(html, startSrc) {
  const scripts = [...html.matchAll(SCRIPT_TAG)].map((m) => m[1])
  if (scripts.length === 0) throw new Error('the exported page has no main script')
  if (!html.includes('</head>') || !html.includes('</body>')) throw new Error('the exported page has no head or body')
  const preloads = scripts.map((src) => `<link rel="preload" href="${attr(src)}" as="script">`).join('')
  const start = `<script src="${attr(startSrc)}" data-scripts="${attr(JSON.stringify(scripts))}"></script>`
  return html.replace(SCRIPT_TAG, '').replace('</head>', `${preloads}</head>`).replace('</body>', `${start}</body>`)
}

/** Builds the first script into an export folder and points the folder's page at it. */
async function addStartScript(folder) {
  const { build } = await import('esbuild')
  const result = await build({
    entryPoints: [START_ENTRY],
    bundle: true,
    minify: true,
    format: 'iife',
    target: 'es2022',
    write: false,
    tsconfig: path.join(app, 'tsconfig.json'),
    logLevel: 'error',
  })
  const code = result.outputFiles[0].contents
  const name = `early-${createHash('sha256').update(code).digest('hex').slice(0, 16)}.js`
  const dir = path.join(folder, '_expo', 'static', 'js', 'web')
  writeFileSync(path.join(dir, name), code)
  const page = path.join(folder, 'index.html')
  writeFileSync(page, withStartScript(readFileSync(page, 'utf8'), `/_expo/static/js/web/${name}`))
}

// Folders of app/ that are not inputs of the export.
const SKIP = new Set(['node_modules', 'dist', '.expo', 'test'])

// `out` (an export's destination, when it lies inside app/) is no input either.
function walk(dir, rel, out, skip) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (rel === '' && (SKIP.has(entry.name) || entry.name.startsWith('.dist-'))) continue
    const full = path.join(dir, entry.name)
    if (full === skip) continue
    const name = rel === '' ? entry.name : `${rel}/${entry.name}`
    if (entry.isDirectory()) walk(full, name, out, skip)
    else if (entry.isFile()) out.push(name)
  }
  return out
}

const publicSettings = (env) =>
  Object.keys(env)
    .filter((k) => k.startsWith('EXPO_PUBLIC_'))
    .sort()

export function inputsHash(env = process.env, destination = dist) {
  const hash = createHash('sha256')
  const field = (s) => hash.update(`${Buffer.byteLength(s)}:${s}`)
  for (const name of walk(app, '', [], path.resolve(destination)).sort()) {
    field(name)
    hash.update(
      createHash('sha256')
        .update(readFileSync(path.join(app, name)))
        .digest(),
    )
  }
  // What npm installed (versions and integrity of every package).
  const installed = path.join(app, 'node_modules', '.package-lock.json')
  field(existsSync(installed) ? readFileSync(installed, 'utf8') : 'no packages')
  for (const key of publicSettings(env)) field(`${key}=${env[key]}`)
  field(process.version)
  return hash.digest('hex')
}

// The cache's folder for one set of EXPO_PUBLIC_ settings: a short hash of them.
export function settingsKey(env = process.env) {
  const hash = createHash('sha256')
  for (const key of publicSettings(env)) hash.update(`${Buffer.byteLength(key)}:${key}=${Buffer.byteLength(env[key])}:${env[key]}\n`)
  return hash.digest('hex').slice(0, 16)
}

// The manifest's hash of inputs when the folder holds a finished export that matches it, else null.
export function intactExport(folder) {
  let text
  try {
    text = readFileSync(path.join(folder, MANIFEST), 'utf8')
  } catch {
    return null
  }
  const lines = text.split('\n').filter(Boolean)
  if (lines[0] !== 'vesket-export 1' || !lines[1]?.startsWith('inputs ')) return null
  for (const line of lines.slice(2)) {
    const space = line.indexOf(' ')
    const size = Number(line.slice(0, space))
    try {
      if (statSync(path.join(folder, line.slice(space + 1))).size !== size) return null
    } catch {
      return null
    }
  }
  return lines[1].slice('inputs '.length)
}

function writeManifest(folder, inputs) {
  const files = []
  const list = (dir, rel) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const name = rel === '' ? entry.name : `${rel}/${entry.name}`
      if (entry.isDirectory()) list(path.join(dir, entry.name), name)
      else if (entry.isFile() && name !== MANIFEST) files.push(name)
    }
  }
  list(folder, '')
  files.sort()
  if (!files.includes('index.html')) throw new Error('the export wrote no index.html')
  const lines = ['vesket-export 1', `inputs ${inputs}`]
  for (const name of files) {
    if (name.includes('\n')) throw new Error(`a file name holds a line break: ${JSON.stringify(name)}`)
    lines.push(`${statSync(path.join(folder, name)).size} ${name}`)
  }
  writeFileSync(path.join(folder, MANIFEST), lines.join('\n') + '\n')
}

function cacheRoot() {
  if (process.env.VESKET_EXPORT_CACHE) return process.env.VESKET_EXPORT_CACHE
  return path.join(process.env.XDG_CACHE_HOME || path.join(homedir(), '.cache'), 'vesket', 'page-export')
}

// Keeps the `keep` most recently used exports of one cache folder (by modification time: an entry is
// touched when it is restored), and removes the rest.
export function pruneCache(dir, keep = CACHE_KEEP) {
  const entries = readdirSync(dir)
    .filter((n) => /^[0-9a-f]{64}$/.test(n))
    .map((n) => ({ n, t: statSync(path.join(dir, n)).mtimeMs }))
    .sort((a, b) => b.t - a.t)
  for (const { n } of entries.slice(keep)) rmSync(path.join(dir, n), { recursive: true, force: true })
}

// Keeps a copy of a finished export under its inputs hash in the folder of its settings. Failing to
// cache is not a failed export.
export function storeInCache(folder, inputs, dir) {
  const tmp = path.join(dir, `.tmp-${process.pid}`)
  try {
    mkdirSync(dir, { recursive: true })
    rmSync(tmp, { recursive: true, force: true })
    cpSync(folder, tmp, { recursive: true })
    rmSync(path.join(dir, inputs), { recursive: true, force: true })
    renameSync(tmp, path.join(dir, inputs))
    pruneCache(dir)
  } catch (e) {
    console.error(`export: could not keep a copy in ${dir}: ${e instanceof Error ? e.message : String(e)}`)
    rmSync(tmp, { recursive: true, force: true })
  }
}

// Replaces the destination with a finished folder.
function swapIn(folder, destination) {
  const old = path.join(path.dirname(destination), `.dist-${path.basename(destination)}-old-${process.pid}`)
  if (existsSync(destination)) renameSync(destination, old)
  renameSync(folder, destination)
  rmSync(old, { recursive: true, force: true })
}

function parseArgs(argv) {
  const options = { force: false, out: dist }
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--force') options.force = true
    else if (argv[i] === '--out' && argv[i + 1]) options.out = path.resolve(argv[++i])
    else throw new Error(`unknown argument ${JSON.stringify(argv[i])} (usage: export.mjs [--force] [--out DIR])`)
  }
  return options
}

async function main() {
  let options
  try {
    options = parseArgs(process.argv.slice(2))
  } catch (e) {
    console.error(`export: ${e instanceof Error ? e.message : String(e)}`)
    return 2
  }
  const { force, out } = options
  const shown = path.relative(process.cwd(), out) || '.'
  const inputs = inputsHash(process.env, out)
  if (!force && intactExport(out) === inputs) {
    console.log(`export: inputs unchanged, keeping ${shown}`)
    return 0
  }
  mkdirSync(path.dirname(out), { recursive: true })
  // A fresh folder beside the destination (inside app/ it starts with ".dist-", which is no input).
  const tmp = path.join(path.dirname(out), `.dist-${path.basename(out)}-${process.pid}`)
  rmSync(tmp, { recursive: true, force: true })
  const cacheDir = path.join(cacheRoot(), settingsKey())
  const cached = path.join(cacheDir, inputs)
  if (!force && intactExport(cached) === inputs) {
    try {
      cpSync(cached, tmp, { recursive: true })
      if (intactExport(tmp) === inputs) {
        swapIn(tmp, out)
        const now = new Date()
        utimesSync(cached, now, now)
        console.log(`export: inputs unchanged, restored from ${cached}`)
        return 0
      }
    } catch {
      // exported below instead
    }
    rmSync(tmp, { recursive: true, force: true })
  }
  // The bundler keeps its transform cache under the temporary folder: a private one per export, so two
  // exports running at once on one machine (other checkouts, other server addresses) never share it.
  const bundlerTmp = mkdtempSync(path.join(tmpdir(), 'vesket-export-'))
  const run = spawnSync(
    process.execPath,
    [path.join(app, 'node_modules', 'expo', 'bin', 'cli'), 'export', '--platform', 'web', '--output-dir', tmp, '--clear'],
    {
      cwd: app,
      stdio: 'inherit',
      // Imports as plain values, not live bindings: the bundler then writes every import (a package's
      // re-exports too) as a require that runs where the value is first used, so a module that no code
      // of the screen being drawn uses never runs. The page exports nothing that it reassigns later.
      env: { ...process.env, CI: '1', EXPO_OFFLINE: '1', EXPO_NO_TELEMETRY: '1', EXPO_UNSTABLE_LIVE_BINDINGS: '0', TMPDIR: bundlerTmp },
    },
  )
  rmSync(bundlerTmp, { recursive: true, force: true })
  try {
    if (run.status !== 0) {
      console.error(`export: expo export failed (${run.error?.message ?? `status ${run.status ?? run.signal}`})`)
      return 1
    }
    copyPackageAssets(tmp)
    await addImportWorker(tmp)
    await addStartScript(tmp)
    writeManifest(tmp, inputs)
    swapIn(tmp, out)
    storeInCache(out, inputs, cacheDir)
    return 0
  } catch (e) {
    console.error(`export: ${e instanceof Error ? e.message : String(e)}`)
    return 1
  } finally {
    rmSync(tmp, { recursive: true, force: true })
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) process.exit(await main())
