import assert from 'node:assert/strict'
import { test } from 'node:test'
import { mapHost, mapLink, orderTotal, type PricedLine } from './shop'

test('orderTotal', () => {
  const MAX = Number.MAX_SAFE_INTEGER
  const CASES: [string, PricedLine[], number | null][] = [
    ['empty', [], 0],
    ['one line', [{ qty: 2, priceIqd: 1500 }], 3000],
    [
      'several lines',
      [
        { qty: 2, priceIqd: 1500 },
        { qty: 1, priceIqd: 250 },
        { qty: 0, priceIqd: 9 },
      ],
      3250,
    ],
    [
      'sum at the limit',
      [
        { qty: 1, priceIqd: MAX - 1 },
        { qty: 1, priceIqd: 1 },
      ],
      MAX,
    ],
    [
      'sum past the limit',
      [
        { qty: 1, priceIqd: MAX },
        { qty: 1, priceIqd: 1 },
      ],
      null,
    ],
    ['product past the limit', [{ qty: 1000, priceIqd: 2 ** 50 }], null],
    ['unsafe price', [{ qty: 1, priceIqd: 2 ** 60 }], null],
    ['fraction', [{ qty: 1, priceIqd: 12.5 }], null],
  ]
  for (const [name, lines, want] of CASES) assert.equal(orderTotal(lines), want, name)
})

test('map links open only with an http or https address', () => {
  const CASES: [string, string | null, { href: string; host: string } | null][] = [
    ['https', 'https://maps.example/place?q=1', { href: 'https://maps.example/place?q=1', host: 'maps.example' }],
    ['http, upper case, spaces', '  HTTP://Maps.Example/x ', { href: 'http://maps.example/x', host: 'maps.example' }],
    ['javascript with a host', 'javascript://maps.example/%0aalert(1)', null],
    ['javascript', 'javascript:alert(1)', null],
    ['data', 'data:text/html,<script>alert(1)</script>', null],
    ['file', 'file://host/etc/passwd', null],
    ['custom scheme', 'geo://33.3,44.4', null],
    ['no scheme', 'maps.example/x', null],
    ['empty', '', null],
    ['null', null, null],
  ]
  for (const [name, url, want] of CASES) {
    assert.deepEqual(mapLink(url), want, name)
    assert.equal(mapHost(url), want?.host ?? null, name)
  }
})
