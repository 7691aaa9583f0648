// The memory of a program's process tree, read from /proc: each process's proportional set size, its
// private part and its anonymous memory, summed per kind of process (the program itself, WebKit's web
// process, its network process, any other). tests/e2e/bench-startup.mjs and
// libs/webshell/bench/stack-pages/bench.mjs read memory this way.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

export function descendants(pid) {
  const table = execFileSync('ps', ['-e', '-o', 'pid=,ppid=']).toString().trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number));
  const all = [pid];
  for (let i = 0; i < all.length; i++) for (const [p, pp] of table) if (pp === all[i]) all.push(p);
  return all;
}

export function kindOf(pid, rootPid) {
  if (pid === rootPid) return 'shell';
  let name = '';
  try {
    name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
  if (name.startsWith('WebKitWebProces')) return 'web';
  if (name.startsWith('WebKitNetworkPr')) return 'network';
  return 'other';
}

// KiB of the proportional set size (shared pages divided among the processes that map them) and of
// the private pages, per kind of process of the tree.
export function memoryOf(rootPid) {
  const out = {};
  for (const pid of descendants(rootPid)) {
    const kind = kindOf(pid, rootPid);
    if (!kind) continue;
    let text;
    try {
      text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
    const entry = (out[kind] ??= { pss: 0, priv: 0, anon: 0 });
    entry.pss += field('Pss');
    entry.priv += field('Private_Clean') + field('Private_Dirty');
    entry.anon += field('Anonymous');
  }
  out.total = Object.values(out).reduce((sum, e) => ({ pss: sum.pss + e.pss, priv: sum.priv + e.priv, anon: sum.anon + e.anon }), { pss: 0, priv: 0, anon: 0 });
  return out;
}

// KiB of PSS of one kind of process, by what is mapped: a file (its name), the heap, anonymous memory
// (split by the size of the mapping, which tells the script engine's and the allocators' regions
// apart), shared memory.
export function breakdownOf(rootPid, wanted) {
  const out = {};
  for (const pid of descendants(rootPid)) {
    if (kindOf(pid, rootPid) !== wanted) continue;
    let text;
    try {
      text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
    } catch {
      continue;
    }
    let name = null;
    let size = 0;
    for (const line of text.split('\n')) {
      const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
      if (head) {
        size = (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024;
        const file = head[3].trim();
        if (!file) name = size >= 1024 ? `anon ≥1 MiB` : 'anon <1 MiB';
        else if (file.startsWith('/memfd:') || file.startsWith('/dev/')) name = file.replace(/ \(deleted\)$/, '');
        else if (file.startsWith('[')) name = file;
        else name = path.basename(file).replace(/\.so[.\d]*$/, '.so');
        continue;
      }
      const pss = /^Pss:\s+(\d+)/.exec(line);
      if (pss && name) out[name] = (out[name] ?? 0) + Number(pss[1]);
    }
  }
  return out;
}
