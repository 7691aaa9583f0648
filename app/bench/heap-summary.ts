// Summarises a V8 heap snapshot (Chromium's .heapsnapshot format, as bench/page-heap.ts writes it): the
// heap by kind of node and by class with the size each class retains, the objects that retain the most
// (their dominator-tree size: what would be freed with them) with a path from the page's global object,
// the large strings, arrays, typed arrays and maps with their holders, the closures by name, and the
// compiled code apart.
//
//   node --import tsx bench/heap-summary.ts FILE [TOP [CLASS...]]
//
// Each CLASS named (a class as the tables name it, or a function's name) is listed in detail: its
// largest instances with their paths and properties.
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

interface Snapshot {
  snapshot: {
    meta: {
      node_fields: string[]
      node_types: [string[], ...unknown[]]
      edge_fields: string[]
      edge_types: [string[], ...unknown[]]
    }
  }
  nodes: number[]
  edges: number[]
  strings: string[]
}

const MiB = (b: number) => (b / 1048576).toFixed(2)
const KiB = (b: number) => (b / 1024).toFixed(0)

export function summarise(snap: Snapshot, top = 15, focus: string[] = []): string {
  const lines: string[] = []
  const say = (s = '') => lines.push(s)
  const { meta } = snap.snapshot
  const NF = meta.node_fields.length
  const EF = meta.edge_fields.length
  const nType = meta.node_fields.indexOf('type')
  const nName = meta.node_fields.indexOf('name')
  const nSize = meta.node_fields.indexOf('self_size')
  const nEdges = meta.node_fields.indexOf('edge_count')
  const eType = meta.edge_fields.indexOf('type')
  const eName = meta.edge_fields.indexOf('name_or_index')
  const eTo = meta.edge_fields.indexOf('to_node')
  const nodeTypes = meta.node_types[0]
  const edgeTypes = meta.edge_types[0]
  const { nodes, edges, strings } = snap
  const count = nodes.length / NF

  const type = (n: number) => nodeTypes[nodes[n * NF + nType]]
  const rawName = (n: number) => strings[nodes[n * NF + nName]]
  const size = new Float64Array(count)
  const firstEdge = new Int32Array(count + 1)
  for (let n = 0, e = 0; n < count; n++) {
    size[n] = nodes[n * NF + nSize]
    firstEdge[n] = e
    e += nodes[n * NF + nEdges] * EF
    firstEdge[n + 1] = e
  }
  const WEAK = edgeTypes.indexOf('weak')
  const SHORTCUT = edgeTypes.indexOf('shortcut')
  const edgeLabel = (e: number) => {
    const t = edgeTypes[edges[e + eType]]
    const v = edges[e + eName]
    if (t === 'element' || t === 'hidden') return `[${v}]`
    if (t === 'context') return `<${strings[v]}>`
    if (t === 'internal') return `(${strings[v]})`
    return strings[v]
  }
  // The class a node is counted under, as the browser's inspector groups them.
  const classOf = (n: number) => {
    const t = type(n)
    if (t === 'object' || t === 'native')
      return (
        rawName(n)
          .replace(/ \/ .*$/, '')
          .slice(0, 60) || '(anonymous object)'
      )
    if (t === 'closure') return '(closure)'
    if (t === 'code') return '(compiled code)'
    if (t === 'hidden')
      return `(system) ${rawName(n)
        .replace(/^system \/ /, '')
        .slice(0, 40)}`
    if (t === 'sliced string') return '(string)'
    return `(${t})`
  }

  // Incoming edges (weak ones do not keep anything alive and are left out).
  const incCount = new Int32Array(count + 1)
  for (let n = 0; n < count; n++)
    for (let e = firstEdge[n]; e < firstEdge[n + 1]; e += EF) if (edges[e + eType] !== WEAK) incCount[edges[e + eTo] / NF]++
  const incStart = new Int32Array(count + 1)
  for (let n = 0; n < count; n++) incStart[n + 1] = incStart[n] + incCount[n]
  const inc = new Int32Array(incStart[count])
  const fill = incStart.slice()
  for (let n = 0; n < count; n++)
    for (let e = firstEdge[n]; e < firstEdge[n + 1]; e += EF) if (edges[e + eType] !== WEAK) inc[fill[edges[e + eTo] / NF]++] = n

  // Shortest paths, from the page's global objects first (the root's shortcut edges), then from the root.
  const root = 0
  const parent = new Int32Array(count).fill(-1)
  const via = new Int32Array(count).fill(-1)
  const seen = new Uint8Array(count)
  const queue = new Int32Array(count)
  let qEnd = 0
  seen[root] = 1
  const globals: number[] = []
  for (let e = firstEdge[root]; e < firstEdge[root + 1]; e += EF) if (edges[e + eType] === SHORTCUT) globals.push(edges[e + eTo] / NF)
  for (const g of [...globals, root]) {
    if (g !== root && seen[g]) continue
    seen[g] = 1
    queue[qEnd++] = g
    for (let q = qEnd - 1; q < qEnd; q++) {
      const n = queue[q]
      for (let e = firstEdge[n]; e < firstEdge[n + 1]; e += EF) {
        if (edges[e + eType] === WEAK) continue
        const to = edges[e + eTo] / NF
        if (seen[to]) continue
        seen[to] = 1
        parent[to] = n
        via[to] = e
        queue[qEnd++] = to
      }
    }
  }
  const pathOf = (n: number) => {
    const parts: string[] = []
    for (let c = n, guard = 0; c !== root && parent[c] !== -1 && guard < 14; c = parent[c], guard++) parts.push(edgeLabel(via[c]))
    const start = globals.find((g) => parent[g] === -1 && isAncestor(g, n))
    return `${start !== undefined ? 'window' : '(root)'}${parts.length ? ' ' + parts.reverse().join(' → ') : ''}`
  }
  const isAncestor = (a: number, n: number) => {
    for (let c = n, guard = 0; c !== -1 && guard < 100; c = parent[c], guard++) if (c === a) return true
    return false
  }

  // Dominators (Cooper, Harvey and Kennedy) over a reverse post-order of the strong edges from the root.
  const rpo: number[] = []
  {
    const visited = new Uint8Array(count)
    const stackNode = new Int32Array(count)
    const stackEdge = new Int32Array(count)
    let sp = 0
    stackNode[0] = root
    stackEdge[0] = firstEdge[root]
    visited[root] = 1
    while (sp >= 0) {
      const n = stackNode[sp]
      let e = stackEdge[sp]
      while (e < firstEdge[n + 1] && (edges[e + eType] === WEAK || visited[edges[e + eTo] / NF])) e += EF
      if (e >= firstEdge[n + 1]) {
        rpo.push(n)
        sp--
      } else {
        stackEdge[sp] = e + EF
        const to = edges[e + eTo] / NF
        visited[to] = 1
        sp++
        stackNode[sp] = to
        stackEdge[sp] = firstEdge[to]
      }
    }
    rpo.reverse()
  }
  const pos = new Int32Array(count).fill(-1)
  rpo.forEach((n, i) => (pos[n] = i))
  const idom = new Int32Array(count).fill(-1)
  idom[root] = root
  const intersect = (a: number, b: number) => {
    while (a !== b) {
      while (pos[a] > pos[b]) a = idom[a]
      while (pos[b] > pos[a]) b = idom[b]
    }
    return a
  }
  for (let changed = true; changed;) {
    changed = false
    for (const n of rpo) {
      if (n === root) continue
      let d = -1
      for (let i = incStart[n]; i < incStart[n + 1]; i++) {
        const p = inc[i]
        if (pos[p] !== -1 && idom[p] !== -1) d = d === -1 ? p : intersect(p, d)
      }
      if (d !== -1 && idom[n] !== d) {
        idom[n] = d
        changed = true
      }
    }
  }
  const retained = Float64Array.from(size)
  for (let i = rpo.length - 1; i > 0; i--) retained[idom[rpo[i]]] += retained[rpo[i]]
  const kids: number[][] = Array.from({ length: count }, () => [])
  for (const n of rpo) if (n !== root) kids[idom[n]].push(n)

  const total = rpo.reduce((s, n) => s + size[n], 0)
  say(`${count} nodes, ${MiB(total)} MiB reachable (${count - rpo.length} nodes unreachable)`)

  say('')
  say('by kind of node: MiB of the nodes themselves, count')
  const byType = new Map<string, { bytes: number; n: number }>()
  for (const n of rpo) {
    const e = byType.get(type(n)) ?? { bytes: 0, n: 0 }
    e.bytes += size[n]
    e.n++
    byType.set(type(n), e)
  }
  for (const [t, e] of [...byType].sort((a, b) => b[1].bytes - a[1].bytes))
    say(`  ${MiB(e.bytes).padStart(7)}  ${String(e.n).padStart(8)}  ${t}`)

  // A class's retained size: the retained sizes of its nodes that no other node of the class dominates.
  say('')
  say('by class: MiB retained, MiB own, count')
  const byClass = new Map<string, { retained: number; own: number; n: number }>()
  {
    const open = new Map<string, number>()
    const stack: [number, boolean][] = [[root, false]]
    while (stack.length) {
      const [n, leaving] = stack.pop()!
      const c = classOf(n)
      if (leaving) {
        open.set(c, open.get(c)! - 1)
        continue
      }
      const e = byClass.get(c) ?? { retained: 0, own: 0, n: 0 }
      if (!open.get(c)) e.retained += retained[n]
      e.own += size[n]
      e.n++
      byClass.set(c, e)
      open.set(c, (open.get(c) ?? 0) + 1)
      stack.push([n, true])
      for (const k of kids[n]) stack.push([k, false])
    }
    byClass.delete(classOf(root))
  }
  for (const [c, e] of [...byClass].sort((a, b) => b[1].retained - a[1].retained).slice(0, top * 2))
    say(`  ${MiB(e.retained).padStart(7)}  ${MiB(e.own).padStart(7)}  ${String(e.n).padStart(7)}  ${c}`)

  // The largest retainers: without listing a retainer and its only big child both (a child holding most
  // of its parent's size is shown in its place).
  const describe = (n: number) => {
    const t = type(n)
    let what = classOf(n)
    if (t === 'closure') what = `function ${rawName(n) || '(anonymous)'}`
    if (t === 'string' || t === 'concatenated string' || t === 'sliced string') what = `string ${JSON.stringify(rawName(n).slice(0, 60))}`
    return what
  }
  say('')
  say("largest retainers: MiB retained (own), what, path from the page's global object; what it holds most")
  const shown: number[] = []
  const walk = (n: number, depth: number) => {
    const big = kids[n].filter((k) => retained[k] >= 32768).sort((a, b) => retained[b] - retained[a])
    const dominant = big[0] !== undefined && retained[big[0]] >= 0.8 * retained[n]
    if (n !== root && !dominant && !globals.includes(n) && type(n) !== 'synthetic') shown.push(n)
    if (depth < 60) for (const k of big) walk(k, depth + 1)
  }
  walk(root, 0)
  for (const n of shown.sort((a, b) => retained[b] - retained[a]).slice(0, top)) {
    const byKid = new Map<string, number>()
    for (const k of kids[n]) byKid.set(classOf(k), (byKid.get(classOf(k)) ?? 0) + retained[k])
    const held = [...byKid]
      .sort((a, b) => b[1] - a[1])
      .slice(0, 3)
      .map(([c, b]) => `${c} ${MiB(b)}`)
      .join(', ')
    say(`  ${MiB(retained[n]).padStart(6)} (${MiB(size[n])})  ${describe(n)}`)
    say(`         ${pathOf(n).slice(0, 220)}`)
    say(`         holds: ${held}`)
  }

  say('')
  say('large strings (≥ 16 KiB): KiB, start, path')
  const strs = rpo.filter((n) => type(n).endsWith('string') && retained[n] >= 16384).sort((a, b) => retained[b] - retained[a])
  for (const n of strs.slice(0, top))
    say(`  ${KiB(retained[n]).padStart(6)}  ${JSON.stringify(rawName(n).slice(0, 50))}  ${pathOf(n).slice(0, 160)}`)
  say(`  (${strs.length} in all, ${MiB(strs.reduce((s, n) => s + retained[n], 0))} MiB)`)

  say('')
  say('large arrays, typed arrays, buffers, maps and sets (≥ 32 KiB retained): KiB, what, path')
  const COLLECTIONS =
    /^(Array|Map|Set|WeakMap|Object|ArrayBuffer|Uint8Array|Int32Array|Uint16Array|Float64Array|Uint32Array|\(object elements\)|\(object properties\)|\(system\) (FixedArray|Hashtable|OrderedHashMap))/
  const cols = rpo
    .filter((n) => retained[n] >= 32768 && (type(n) === 'array' || COLLECTIONS.test(classOf(n))))
    .filter((n) => !(type(idom[n]) === 'array' || COLLECTIONS.test(classOf(idom[n]))) || retained[n] < 0.8 * retained[idom[n]])
    .sort((a, b) => retained[b] - retained[a])
  for (const n of cols.slice(0, top))
    say(`  ${KiB(retained[n]).padStart(6)}  ${describe(n)} ${rawName(n).slice(0, 30)}  ${pathOf(n).slice(0, 160)}`)

  say('')
  say('closures by name: KiB retained (not counting those inside another closure of the name), count')
  const byFn = new Map<string, { retained: number; n: number }>()
  for (const n of rpo) {
    if (type(n) !== 'closure') continue
    const name = rawName(n) || '(anonymous)'
    const e = byFn.get(name) ?? { retained: 0, n: 0 }
    e.retained += retained[n]
    e.n++
    byFn.set(name, e)
  }
  for (const [name, e] of [...byFn].sort((a, b) => b[1].retained - a[1].retained).slice(0, top))
    say(`  ${KiB(e.retained).padStart(6)}  ${String(e.n).padStart(6)}  ${name.slice(0, 60)}`)
  say(`  (${[...byFn.values()].reduce((s, e) => s + e.n, 0)} closures)`)

  say('')
  say('compiled code and its metadata (own sizes): MiB, count, kind')
  const code = new Map<string, { bytes: number; n: number }>()
  for (const n of rpo) {
    if (type(n) !== 'code' && !/BytecodeArray|SharedFunctionInfo|ScopeInfo|FeedbackVector|FeedbackMetadata/.test(rawName(n))) continue
    const k = rawName(n).startsWith('system / ')
      ? rawName(n)
          .replace(/^system \/ /, '')
          .replace(/ .*/, '')
      : type(n)
    const e = code.get(k) ?? { bytes: 0, n: 0 }
    e.bytes += size[n]
    e.n++
    code.set(k, e)
  }
  for (const [k, e] of [...code].sort((a, b) => b[1].bytes - a[1].bytes).slice(0, 10))
    say(`  ${MiB(e.bytes).padStart(7)}  ${String(e.n).padStart(7)}  ${k}`)

  // The bundle's modules (the records of its module table: each has its factory and its public module),
  // by what each record retains, with the names its exports give.
  say('')
  say("modules by retained size: KiB, module id, its exports' names")
  const propertyOf = (n: number, name: string) => {
    for (let e = firstEdge[n]; e < firstEdge[n + 1]; e += EF)
      if (edgeTypes[edges[e + eType]] === 'property' && strings[edges[e + eName]] === name) return edges[e + eTo] / NF
    return -1
  }
  const modules = rpo.filter((n) => type(n) === 'object' && propertyOf(n, 'publicModule') !== -1 && propertyOf(n, 'factory') !== -1)
  for (const n of modules.sort((a, b) => retained[b] - retained[a]).slice(0, top * 2)) {
    const pub = propertyOf(n, 'publicModule')
    const exp = pub === -1 ? -1 : propertyOf(pub, 'exports')
    const names: string[] = []
    if (exp !== -1)
      for (let e = firstEdge[exp]; e < firstEdge[exp + 1] && names.length < 8; e += EF)
        if (edgeTypes[edges[e + eType]] === 'property' && strings[edges[e + eName]] !== '__proto__') names.push(strings[edges[e + eName]])
    say(
      `  ${KiB(retained[n]).padStart(6)}  ${edgeLabel(via[n]).padEnd(8)} ${exp === -1 ? '' : describe(exp)}: ${names.join(', ').slice(0, 150)}`,
    )
  }
  say(`  (${modules.length} modules, ${MiB(modules.reduce((s, n) => s + retained[n], 0))} MiB retained by their records)`)

  // Named classes in detail: their largest instances, each with its path and its own properties.
  for (const name of focus) {
    say('')
    say(`instances of ${name}: KiB retained, path; properties (KiB retained)`)
    const all = rpo
      .filter((n) => classOf(n) === name || (type(n) === 'closure' && rawName(n) === name))
      .sort((a, b) => retained[b] - retained[a])
    for (const n of all.slice(0, top)) {
      const props: string[] = []
      for (let e = firstEdge[n]; e < firstEdge[n + 1] && props.length < 12; e += EF) {
        const t = edgeTypes[edges[e + eType]]
        if (t === 'weak' || t === 'hidden' || t === 'internal') continue
        const to = edges[e + eTo] / NF
        props.push(`${edgeLabel(e)}=${describe(to).slice(0, 40)} ${KiB(retained[to])}`)
      }
      say(`  ${KiB(retained[n]).padStart(6)}  ${pathOf(n).slice(0, 200)}`)
      say(`          ${props.join('; ')}`)
    }
    say(`  (${all.length} in all)`)
  }
  return lines.join('\n')
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [file, topArg, ...focus] = process.argv.slice(2)
  if (!file) {
    console.error('usage: node --import tsx bench/heap-summary.ts FILE [TOP [CLASS...]]')
    process.exit(2)
  }
  console.log(summarise(JSON.parse(readFileSync(file, 'utf8')) as Snapshot, Number(topArg ?? 15), focus))
}
