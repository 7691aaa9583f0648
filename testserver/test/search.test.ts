import assert from 'node:assert/strict'
import { test } from 'node:test'
import { matchesSearch } from '../src/search.ts'

test('matchesSearch: folded forms, blank queries and misses', () => {
  const cases: [name: string, text: string, query: string, match: boolean][] = [
    ['alef with hamza finds bare alef', 'احمد علي', 'أحمد', true],
    ['keheh query finds Arabic kaf', 'كريم', 'کریم', true],
    ['capitals and double space', 'ali hassan', 'ALI  HASSAN', true],
    ['empty query', 'anything', '', true],
    ['blank query', 'anything', '   \u200B', true],
    ['inside the text', 'group of ali hassan here', 'hassan', true],
    ['different name', 'علي', 'عمر', false],
    ['query longer than text', 'ali', 'ali hassan', false],
  ]
  for (const [name, text, query, match] of cases) assert.equal(matchesSearch(text, query), match, name)
})
