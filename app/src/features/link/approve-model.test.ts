import assert from 'node:assert/strict'
import { test } from 'node:test'
import { toBase64Url } from './bytes'
import { LINK_SECRET_BYTES } from './constants'
import type { LinkServer } from './server'
import { ApproveScreenFlow } from './approve-model'

const KEY = new Uint8Array(32).fill(7)
const CODE = `vesket://link?v=1&id=link-0001&k=${toBase64Url(KEY)}&s=${toBase64Url(new Uint8Array(LINK_SECRET_BYTES).fill(1))}`

function server(publicKey: string, calls: string[]): LinkServer {
  return {
    details: async (id: string) => (calls.push(`details ${id}`), { publicKey, name: 'Desk', platform: 'windows' }),
    refuse: async (id: string) => {
      calls.push(`refuse ${id}`)
      throw new Error('offline')
    },
  } as unknown as LinkServer
}

test('a text that is no code keeps scanning; a code is handled once until "try again"', async () => {
  const calls: string[] = []
  const flow = new ApproveScreenFlow({ server: server(toBase64Url(new Uint8Array(32).fill(9)), calls), userId: 'u', e2e: {} as never })
  await flow.handleText('not a code')
  assert.deepEqual(flow.getSnapshot(), { kind: 'scan', notACode: true })
  await flow.handleText(`  ${CODE}  `)
  assert.deepEqual(flow.getSnapshot(), { kind: 'error', text: 'linkUnverified' }, 'the server holds another key')
  await flow.handleText(CODE)
  assert.deepEqual(calls, ['details link-0001'], 'ignored until try again')
  flow.tryAgain()
  await flow.handleText(CODE)
  assert.equal(calls.length, 2)
})

test('refusing ignores a failed refuse request', async () => {
  const calls: string[] = []
  const flow = new ApproveScreenFlow({ server: server(toBase64Url(KEY), calls), userId: 'u', e2e: {} as never })
  await flow.handleText(CODE)
  assert.equal(flow.getSnapshot().kind, 'review')
  await flow.refuse()
  assert.deepEqual(calls, ['details link-0001', 'refuse link-0001'])
})
