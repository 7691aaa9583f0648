import assert from 'node:assert/strict'
import { test } from 'node:test'
import { checkOrigin, PRODUCT_API_URL, realtimeUrlOf } from './config'

const ORIGINS: [name: string, input: string, want: string | null][] = [
  ['org-1 product', PRODUCT_API_URL, 'https://api.vesket.app'],
  ['org-2 trailing slash', 'https://127.0.0.1:8443/', 'https://127.0.0.1:8443'],
  ['org-3 dev http', 'http://localhost:3000', 'http://localhost:3000'],
  ['org-4 path', 'https://api.vesket.app/v1', null],
  ['org-5 query', 'https://api.vesket.app?x=1', null],
  ['org-6 credentials', 'https://user:pw@api.vesket.app', null],
  ['org-7 other scheme', 'wss://api.vesket.app', null],
  ['org-8 not a url', 'api.vesket.app', null],
]
for (const [name, input, want] of ORIGINS) {
  test(name, () => {
    if (want === null) assert.throws(() => checkOrigin(input))
    else assert.equal(checkOrigin(input), want)
  })
}

test('the realtime address follows the scheme of the origin', () => {
  assert.equal(realtimeUrlOf('https://api.vesket.app'), 'wss://api.vesket.app/ws')
  assert.equal(realtimeUrlOf('http://localhost:3000'), 'ws://localhost:3000/ws')
})
