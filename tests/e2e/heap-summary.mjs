// Summarises a heap snapshot of the page (WebKit's inspector format, as bench-startup.mjs writes it
// with HEAP=DIR): the live cells by class (count, bytes), and the objects that retain the most (their
// dominator-tree size: what would be freed with them), each with the shortest path from the roots.
//
//   node tests/e2e/heap-summary.mjs FILE [TOP]
//
// A cell's size is what the engine counts for it: the cell and the storage it owns (an object's
// property and element storage, a string's characters). Compiled code and parser state outside the
// collector's cells are not in the snapshot (see the bench's BREAKDOWN for those).
import { readFileSync } from 'node:fs';

const [file, topArg] = process.argv.slice(2);
if (!file) {
  console.error('usage: node tests/e2e/heap-summary.mjs FILE [TOP]');
  process.exit(2);
}
const top = Number(topArg ?? 30);
const snap = JSON.parse(readFileSync(file, 'utf8'));
const { nodes, nodeClassNames, edges, edgeTypes, edgeNames } = snap;

// Nodes: [id, size, classIndex, flags] (four numbers each); edges: [from, to, typeIndex, data].
const count = nodes.length / 4;
const indexOf = new Map();
const size = new Float64Array(count);
const cls = new Int32Array(count);
for (let i = 0; i < count; i++) {
  indexOf.set(nodes[i * 4], i);
  size[i] = nodes[i * 4 + 1];
  cls[i] = nodes[i * 4 + 2];
}
const out = Array.from({ length: count }, () => []);
const inc = Array.from({ length: count }, () => []);
const edgeLabel = (type, data) => {
  const t = edgeTypes[type];
  if (t === 'Index') return `[${data}]`;
  if (t === 'Property' || t === 'Variable') return edgeNames[data];
  return `(${t.toLowerCase()})`;
};
for (let e = 0; e < edges.length; e += 4) {
  const from = indexOf.get(edges[e]);
  const to = indexOf.get(edges[e + 1]);
  if (from === undefined || to === undefined) continue;
  out[from].push([to, edges[e + 2], edges[e + 3]]);
  inc[to].push(from);
}
const root = indexOf.get(0) ?? 0;
const MiB = (b) => (b / 1048576).toFixed(2);
const total = size.reduce((a, b) => a + b, 0);

// Breadth-first order from the root: the shortest path to each cell, and the order for the dominators.
const parent = new Int32Array(count).fill(-1);
const via = new Array(count);
const order = [root];
const seen = new Uint8Array(count);
seen[root] = 1;
for (let q = 0; q < order.length; q++) {
  for (const [to, type, data] of out[order[q]]) {
    if (seen[to]) continue;
    seen[to] = 1;
    parent[to] = order[q];
    via[to] = edgeLabel(type, data);
    order.push(to);
  }
}

// Dominators by the iterative algorithm of Cooper, Harvey and Kennedy, over a reverse post-order.
const rpo = [];
{
  const visited = new Uint8Array(count);
  const stack = [[root, 0]];
  visited[root] = 1;
  while (stack.length) {
    const top = stack[stack.length - 1];
    const next = out[top[0]][top[1]++];
    if (!next) {
      rpo.push(top[0]);
      stack.pop();
    } else if (!visited[next[0]]) {
      visited[next[0]] = 1;
      stack.push([next[0], 0]);
    }
  }
  rpo.reverse();
}
const pos = new Int32Array(count).fill(-1);
rpo.forEach((n, i) => (pos[n] = i));
const idom = new Int32Array(count).fill(-1);
idom[root] = root;
const intersect = (a, b) => {
  while (a !== b) {
    while (pos[a] > pos[b]) a = idom[a];
    while (pos[b] > pos[a]) b = idom[b];
  }
  return a;
};
for (let changed = true; changed; ) {
  changed = false;
  for (const n of rpo) {
    if (n === root) continue;
    let d = -1;
    for (const p of inc[n]) if (idom[p] !== -1) d = d === -1 ? p : intersect(p, d);
    if (d !== -1 && idom[n] !== d) {
      idom[n] = d;
      changed = true;
    }
  }
}
const retained = Float64Array.from(size);
for (let i = rpo.length - 1; i > 0; i--) retained[idom[rpo[i]]] += retained[rpo[i]];
const unreached = count - rpo.length;

const pathOf = (n) => {
  const parts = [];
  for (let c = n, guard = 0; c !== root && c !== -1 && guard < 12; c = parent[c], guard++) parts.push(`${via[c]}`);
  return parts.reverse().join('.');
};

console.log(`${file}: ${count} cells, ${MiB(total)} MiB${unreached ? ` (${unreached} cells not reached from the root)` : ''}`);
console.log('');
console.log('by class: MiB of the cells themselves, count');
const byClass = new Map();
for (let i = 0; i < count; i++) {
  const c = nodeClassNames[cls[i]];
  const e = byClass.get(c) ?? { bytes: 0, n: 0 };
  e.bytes += size[i];
  e.n++;
  byClass.set(c, e);
}
for (const [c, e] of [...byClass].sort((a, b) => b[1].bytes - a[1].bytes).slice(0, top)) console.log(`  ${MiB(e.bytes).padStart(7)}  ${String(e.n).padStart(7)}  ${c}`);

// The largest retainers: cells whose dominated sub-tree is large, without listing a retainer and its
// only big child both (a child holding most of its parent's size is shown in its place).
console.log('');
console.log('largest retainers: MiB retained (own), class, path from the roots');
const kids = Array.from({ length: count }, () => []);
for (const n of rpo) if (n !== root) kids[idom[n]].push(n);
const shown = [];
const walk = (n, depth) => {
  const big = kids[n].filter((k) => retained[k] >= 65536).sort((a, b) => retained[b] - retained[a]);
  const dominant = big[0] !== undefined && retained[big[0]] >= 0.8 * retained[n];
  if (n !== root && !dominant) shown.push(n);
  if (depth < 40) for (const k of big) walk(k, depth + 1);
};
walk(root, 0);
for (const n of shown.sort((a, b) => retained[b] - retained[a]).slice(0, top)) {
  const byKid = new Map();
  for (const k of kids[n]) byKid.set(nodeClassNames[cls[k]], (byKid.get(nodeClassNames[cls[k]]) ?? 0) + retained[k]);
  const what = [...byKid].sort((a, b) => b[1] - a[1]).slice(0, 3).map(([c, b]) => `${c} ${MiB(b)}`).join(', ');
  console.log(`  ${MiB(retained[n]).padStart(7)} (${MiB(size[n])})  ${nodeClassNames[cls[n]]}  ${pathOf(n).slice(0, 160)}\n            holds: ${what}`);
}
