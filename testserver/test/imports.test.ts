import assert from 'node:assert/strict'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { test } from 'node:test'
import { cycles, importGraph } from '../scripts/import-cycles.ts'

const here = path.dirname(fileURLToPath(import.meta.url))

test("the server's files import each other without a cycle, type imports included", () => {
  const src = path.join(here, '../src')
  assert.deepEqual(
    cycles(importGraph([src])).map((group) => group.map((f) => path.relative(src, f))),
    [],
  )
})

test('the cycle finder reports a cycle of types and leaves a chain alone', () => {
  const graph = (edges: Record<string, string[]>) => new Map(Object.entries(edges).map(([k, v]) => [k, new Set(v)]))
  assert.deepEqual(cycles(graph({ store: ['mls'], mls: ['http'], http: ['store'], routes: ['store'] })), [['http', 'mls', 'store']])
  assert.deepEqual(cycles(graph({ a: ['a'], b: ['c'], c: [] })), [['a']])
  assert.deepEqual(cycles(graph({ a: ['b'], b: ['c'], c: [] })), [])
})
