// Checks how the page's files and folders depend on each other, from the imports of every TypeScript
// file below src/ (type-only imports included: a cycle of types still ties the files together):
//
//   node --import tsx scripts/import-cycles.ts [--graph]
//
// A folder is a first-level folder of src/ (`state`, `app`, …), or a folder inside one of the grouping
// folders (`shared/lib`, `platform/api`, `features/chat`, `screens/chat`, …). It fails on an import
// cycle between files, on a cycle between folders, on a file that re-exports another folder's module
// (each module is imported from its own home), on an import that runs up a layer (LAYERS), on a folder
// that is in no layer, and on a file outside `state/` that reads the whole app state through `useApp(`
// (screens and their model hooks read its slices through the slice hooks, and draw again only for what
// they select). Tests are left out: nothing imports them.
// --graph prints the folder graph.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'

function sources(dir: string, out: string[] = []): string[] {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules' || entry.name.startsWith('.')) continue
    const full = path.join(dir, entry.name)
    if (entry.isDirectory()) sources(full, out)
    else if (/\.tsx?$/.test(entry.name) && !entry.name.endsWith('.d.ts') && !/\.test\.tsx?$/.test(entry.name)) out.push(full)
  }
  return out
}

/** The file an import names, for imports into src/ (relative or through the `@/` alias); null otherwise. */
export function resolveImport(src: string, from: string, specifier: string): string | null {
  let base: string
  if (specifier.startsWith('@/')) base = path.join(src, specifier.slice(2))
  else if (specifier.startsWith('.')) base = path.resolve(path.dirname(from), specifier)
  else return null
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, path.join(base, 'index.ts'), path.join(base, 'index.tsx')]) {
    try {
      if (statSync(candidate).isFile()) return candidate
    } catch {
      // not this one
    }
  }
  return null
}

/** The folders of src/ that group others: each folder inside one is a folder of its own. */
export const GROUPS: readonly string[] = ['shared', 'platform', 'features', 'screens']

/**
 * The page's layers, lowest first, by first-level folder of src/ ('' for the files at its top): a
 * folder imports its own layer and the layers below it, never one above. `state` sits beside the
 * features: they read it through its hooks, and it builds on two of their modules (the imported
 * history, friend codes); the folder-cycle check keeps the two apart.
 */
export const LAYERS: readonly (readonly string[])[] = [['shared'], ['platform'], ['features', 'state'], ['screens'], ['app', '']]

/** The layer of a folder (its index in LAYERS), -1 for a folder in none. */
export function layerOf(folder: string): number {
  const top = folder.split('/')[0]
  return LAYERS.findIndex((layer) => layer.includes(top))
}

/** The folder a file of src/ belongs to: `<group>/<name>` inside a grouping folder, else its first-level folder ('' at the top). */
export function folderOf(src: string, file: string): string {
  const parts = path.relative(src, file).split(path.sep)
  if (parts.length === 1) return ''
  if (GROUPS.includes(parts[0]) && parts.length > 2) return `${parts[0]}/${parts[1]}`
  return parts[0]
}

const REEXPORT = /^\s*export\s+(?:type\s+)?(?:\*(?:\s+as\s+\w+)?|\{[^}]*\})\s+from\s+['"]([^'"]+)['"]/gm

/** Modules whose values are the server's client or make its requests; a view may import their types only. */
const CLIENT_MODULES = [
  'platform/api/api.ts',
  'platform/api/client.ts',
  'platform/api/paths.ts',
  'platform/api/realtime.ts',
  'platform/api/resources/index.ts',
  // useResources: the resources over the app's client
  'state/resources.ts',
]
/** The app's client taken from the app state (`useActions().api`, `const { api } = useActions()`). */
const CLIENT_FROM_STATE = /\buse(?:Actions|App)\(\)\.api\b|\{[^{}]*\bapi\b[^{}]*\}\s*=\s*use(?:Actions|App)\(\)/
const IMPORT_VALUES = /^\s*import\s+(?!type\b)([^'";]*?)\s*from\s+['"]([^'"]+)['"]/gm

const isView = (src: string, file: string) => /^(screens|app)\//.test(path.relative(src, file).split(path.sep).join('/'))

/** Whether an import clause brings in a value (not only types): `import type {…}` and `{ type A }` do not. */
function importsValue(clause: string): boolean {
  const braces = clause.match(/\{([^}]*)\}/)
  const outside = clause.replace(/\{[^}]*\}/, '').replace(/[\s,]/g, '')
  if (outside !== '') return true
  if (!braces) return false
  return braces[1]!.split(',').some((part) => part.trim() !== '' && !/^type\s/.test(part.trim()))
}

export interface ImportReport {
  /** file → the files of src/ it imports */
  files: Map<string, Set<string>>
  /** folder → the folders it imports, each with one file that does so (for the message) */
  folders: Map<string, Map<string, string>>
  /** files that re-export a module of another folder */
  reexports: { file: string; target: string }[]
  /** files outside state/ that call `useApp(` */
  wholeState: string[]
  /** views that hold the server's client, and how */
  clientInViews: { file: string; how: string }[]
  /** imports from a folder into a folder of a higher layer, with one file that does so */
  upward: { from: string; to: string; file: string }[]
  /** folders that belong to no layer */
  unlayered: string[]
}

const WHOLE_STATE = /\buseApp\s*\(/

export function importReport(src: string): ImportReport {
  const files = new Map<string, Set<string>>()
  const folders = new Map<string, Map<string, string>>()
  const reexports: ImportReport['reexports'] = []
  const wholeState: string[] = []
  const clientInViews: ImportReport['clientInViews'] = []
  for (const file of sources(src)) {
    const from = folderOf(src, file)
    const text = readFileSync(file, 'utf8')
    const targets = new Set<string>()
    files.set(file, targets)
    const edges = folders.get(from) ?? new Map<string, string>()
    folders.set(from, edges)
    for (const { fileName } of ts.preProcessFile(text, true, false).importedFiles) {
      const target = resolveImport(src, file, fileName)
      if (!target) continue
      targets.add(target)
      const to = folderOf(src, target)
      if (to !== from && !edges.has(to)) edges.set(to, file)
    }
    for (const m of text.matchAll(REEXPORT)) {
      const target = resolveImport(src, file, m[1])
      if (target && folderOf(src, target) !== from) reexports.push({ file, target })
    }
    if (from !== 'state' && WHOLE_STATE.test(text)) wholeState.push(file)
    if (isView(src, file)) {
      for (const m of text.matchAll(IMPORT_VALUES)) {
        const target = resolveImport(src, file, m[2]!)
        const home = target && path.relative(src, target).split(path.sep).join('/')
        if (home && CLIENT_MODULES.includes(home) && importsValue(m[1]!)) clientInViews.push({ file, how: `imports ${m[2]}` })
      }
      const taken = text.match(CLIENT_FROM_STATE)
      if (taken) clientInViews.push({ file, how: `takes the client from the app state (${taken[0]})` })
    }
  }
  const upward: ImportReport['upward'] = []
  const unlayered: string[] = []
  for (const [from, edges] of [...folders].sort()) {
    if (layerOf(from) < 0) {
      unlayered.push(from)
      continue
    }
    // Files outside src/ (images) belong to no layer and are left out.
    for (const [to, file] of [...edges].sort()) if (to !== '..' && layerOf(to) > layerOf(from)) upward.push({ from, to, file })
  }
  return { files, folders, reexports, wholeState, clientInViews, upward, unlayered }
}

/** The cycles of a graph: its strongly connected groups of more than one node (Tarjan's algorithm). */
export function cycles(graph: Map<string, Iterable<string>>): string[][] {
  let next = 0
  const index = new Map<string, number>()
  const low = new Map<string, number>()
  const stack: string[] = []
  const onStack = new Set<string>()
  const found: string[][] = []
  const visit = (v: string) => {
    index.set(v, next)
    low.set(v, next++)
    stack.push(v)
    onStack.add(v)
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w)
        low.set(v, Math.min(low.get(v)!, low.get(w)!))
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!))
    }
    if (low.get(v) === index.get(v)) {
      const group: string[] = []
      let w: string
      do {
        w = stack.pop()!
        onStack.delete(w)
        group.push(w)
      } while (w !== v)
      if (group.length > 1) found.push(group.sort())
    }
  }
  for (const v of graph.keys()) if (!index.has(v)) visit(v)
  return found
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const app = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
  const src = path.join(app, 'src')
  const { files, folders, reexports, wholeState, clientInViews, upward, unlayered } = importReport(src)
  const rel = (f: string) => path.relative(app, f)
  if (process.argv.includes('--graph')) {
    for (const [from, edges] of [...folders].sort()) console.log(`${from || '.'} → ${[...edges.keys()].sort().join(', ')}`)
  }
  const fileCycles = cycles(files)
  for (const group of fileCycles) console.log(`cycle between files: ${group.map(rel).join(' ↔ ')}`)
  const folderCycles = cycles(new Map([...folders].map(([k, v]) => [k, [...v.keys()]])))
  for (const group of folderCycles) {
    console.log(`cycle between folders: ${group.join(' ↔ ')}`)
    for (const from of group) {
      for (const [to, file] of folders.get(from) ?? []) if (group.includes(to)) console.log(`  ${from} → ${to} (${rel(file)})`)
    }
  }
  for (const { file, target } of reexports) console.log(`re-export of another folder's module: ${rel(file)} → ${rel(target)}`)
  for (const { from, to, file } of upward) console.log(`import running up a layer: ${from} → ${to} (${rel(file)})`)
  for (const folder of unlayered) console.log(`folder in no layer: ${folder || '.'} (add it to a layer folder or to LAYERS)`)
  for (const file of wholeState) console.log(`reading the whole app state (useApp) outside state/: ${rel(file)}`)
  for (const { file, how } of clientInViews) console.log(`a view holds the server's client: ${rel(file)} ${how}`)
  const ok =
    fileCycles.length === 0 &&
    folderCycles.length === 0 &&
    reexports.length === 0 &&
    wholeState.length === 0 &&
    clientInViews.length === 0 &&
    upward.length === 0 &&
    unlayered.length === 0
  console.log(
    ok
      ? `${files.size} files in ${folders.size} folders: no import cycles, no re-exports across folders, no import up a layer, no useApp outside state/, no view holding the server's client`
      : 'import check failed',
  )
  process.exit(ok ? 0 : 1)
}
