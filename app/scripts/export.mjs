// The page's offline web export into dist/, finished or not at all.
//
//   node scripts/export.mjs [--force]
//
// The export is written to a fresh folder beside dist/; a manifest (dist/.vesket-export) listing every
// file with its size is written last, and the folder then replaces dist/. The native build embeds a
// folder only when its manifest is there and matches it, so a failed or unfinished export stops the
// build instead of shipping part of a page.
//
// The manifest also records a hash of the export's inputs: the app's sources and settings, the
// installed packages, the EXPO_PUBLIC_ settings and the node version. When an existing, intact export
// has the same hash, it is kept and nothing is exported (--force exports anyway). Finished exports are
// also kept, by that hash, in a cache outside the checkout (VESKET_EXPORT_CACHE, by default
// ~/.cache/vesket/page-export, the newest few), so another checkout of the same sources reuses them.
import { spawnSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { homedir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const app = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const dist = path.join(app, 'dist')
export const MANIFEST = '.vesket-export'

// Folders of app/ that are not inputs of the export.
const SKIP = new Set(['node_modules', 'dist', '.expo', 'test'])

function walk(dir, rel, out) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (rel === '' && (SKIP.has(entry.name) || entry.name.startsWith('.dist-'))) continue
    const full = path.join(dir, entry.name)
    const name = rel === '' ? entry.name : `${rel}/${entry.name}`
    if (entry.isDirectory()) walk(full, name, out)
    else if (entry.isFile()) out.push(name)
  }
  return out
}

export function inputsHash(env = process.env) {
  const hash = createHash('sha256')
  const field = (s) => hash.update(`${Buffer.byteLength(s)}:${s}`)
  for (const name of walk(app, '', []).sort()) {
    field(name)
    hash.update(createHash('sha256').update(readFileSync(path.join(app, name))).digest())
  }
  // What npm installed (versions and integrity of every package).
  const installed = path.join(app, 'node_modules', '.package-lock.json')
  field(existsSync(installed) ? readFileSync(installed, 'utf8') : 'no packages')
  for (const key of Object.keys(env).filter((k) => k.startsWith('EXPO_PUBLIC_')).sort()) field(`${key}=${env[key]}`)
  field(process.version)
  return hash.digest('hex')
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

// Keeps a copy of a finished export under its inputs hash, and the newest few only. Failing to cache
// is not a failed export.
function storeInCache(folder, inputs) {
  const root = cacheRoot()
  const tmp = path.join(root, `.tmp-${process.pid}`)
  try {
    mkdirSync(root, { recursive: true })
    rmSync(tmp, { recursive: true, force: true })
    cpSync(folder, tmp, { recursive: true })
    rmSync(path.join(root, inputs), { recursive: true, force: true })
    renameSync(tmp, path.join(root, inputs))
    const entries = readdirSync(root)
      .filter((n) => /^[0-9a-f]{64}$/.test(n))
      .map((n) => ({ n, t: statSync(path.join(root, n)).mtimeMs }))
      .sort((a, b) => b.t - a.t)
    for (const { n } of entries.slice(3)) rmSync(path.join(root, n), { recursive: true, force: true })
  } catch (e) {
    console.error(`export: could not keep a copy in ${root}: ${e instanceof Error ? e.message : String(e)}`)
    rmSync(tmp, { recursive: true, force: true })
  }
}

// Replaces dist/ with a finished folder.
function swapIn(folder) {
  const old = path.join(app, `.dist-old-${process.pid}`)
  if (existsSync(dist)) renameSync(dist, old)
  renameSync(folder, dist)
  rmSync(old, { recursive: true, force: true })
}

function main() {
  const force = process.argv.includes('--force')
  const inputs = inputsHash()
  if (!force && intactExport(dist) === inputs) {
    console.log('export: inputs unchanged, keeping dist/')
    return 0
  }
  const tmp = path.join(app, `.dist-${process.pid}`)
  rmSync(tmp, { recursive: true, force: true })
  const cached = path.join(cacheRoot(), inputs)
  if (!force && intactExport(cached) === inputs) {
    try {
      cpSync(cached, tmp, { recursive: true })
      if (intactExport(tmp) === inputs) {
        swapIn(tmp)
        console.log(`export: inputs unchanged, restored from ${cached}`)
        return 0
      }
    } catch {
      // exported below instead
    }
    rmSync(tmp, { recursive: true, force: true })
  }
  const run = spawnSync(
    process.execPath,
    [path.join(app, 'node_modules', 'expo', 'bin', 'cli'), 'export', '--platform', 'web', '--output-dir', tmp, '--clear'],
    { cwd: app, stdio: 'inherit', env: { ...process.env, CI: '1', EXPO_OFFLINE: '1', EXPO_NO_TELEMETRY: '1' } },
  )
  try {
    if (run.status !== 0) {
      console.error(`export: expo export failed (${run.error?.message ?? `status ${run.status ?? run.signal}`})`)
      return 1
    }
    writeManifest(tmp, inputs)
    swapIn(tmp)
    storeInCache(dist, inputs)
    return 0
  } catch (e) {
    console.error(`export: ${e instanceof Error ? e.message : String(e)}`)
    return 1
  } finally {
    rmSync(tmp, { recursive: true, force: true })
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) process.exit(main())
