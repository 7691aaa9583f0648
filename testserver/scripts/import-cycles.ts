// Finds import cycles between the TypeScript files below a folder: every relative import counts,
// type-only imports and re-exports included, since a cycle of types still ties the files together.
//
//   node --import tsx scripts/import-cycles.ts [DIR...]     (default: src)
//
// Prints each cycle (a strongly connected group of files) and exits 1 when there is one.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'

function sources(dir: string, out: string[] = []): string[] {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules' || entry.name.startsWith('.')) continue
    const full = path.join(dir, entry.name)
    if (entry.isDirectory()) sources(full, out)
    else if (/\.tsx?$/.test(entry.name) && !entry.name.endsWith('.d.ts')) out.push(full)
  }
  return out
}

function resolve(from: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null
  const base = path.resolve(path.dirname(from), specifier)
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, path.join(base, 'index.ts')]) {
    try {
      if (statSync(candidate).isFile()) return candidate
    } catch {
      // not this one
    }
  }
  return null
}

/** The import graph of the files below `dirs`: file → the files below `dirs` it imports. */
export function importGraph(dirs: string[]): Map<string, Set<string>> {
  const files = dirs.flatMap((d) => sources(path.resolve(d)))
  const known = new Set(files)
  const graph = new Map<string, Set<string>>()
  for (const file of files) {
    const { importedFiles } = ts.preProcessFile(readFileSync(file, 'utf8'), true, false)
    const to = new Set<string>()
    for (const { fileName } of importedFiles) {
      const target = resolve(file, fileName)
      if (target && known.has(target)) to.add(target)
    }
    graph.set(file, to)
  }
  return graph
}

/** The cycles of a graph: its strongly connected groups of more than one file, or of a file that imports itself. */
export function cycles(graph: Map<string, Set<string>>): string[][] {
  // Tarjan's algorithm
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
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!))
      }
    }
    if (low.get(v) === index.get(v)) {
      const group: string[] = []
      let w: string
      do {
        w = stack.pop()!
        onStack.delete(w)
        group.push(w)
      } while (w !== v)
      if (group.length > 1 || graph.get(v)?.has(v)) found.push(group.sort())
    }
  }
  for (const v of graph.keys()) if (!index.has(v)) visit(v)
  return found
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dirs = process.argv.length > 2 ? process.argv.slice(2) : ['src']
  const found = cycles(importGraph(dirs))
  for (const group of found) console.log(`cycle: ${group.map((f) => path.relative(process.cwd(), f)).join(' ↔ ')}`)
  console.log(found.length === 0 ? `no import cycles in ${dirs.join(', ')}` : `${found.length} import cycle(s)`)
  process.exit(found.length === 0 ? 0 : 1)
}
