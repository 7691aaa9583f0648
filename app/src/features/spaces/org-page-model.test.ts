// The space page's reads and actions against a stand-in server whose answers the test hands out.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import type { Space } from '@/platform/api/contract/spaces'
import { ApiError } from '@/platform/api/errors'
import { errorKey } from '@/shared/texts'
import { OrgPage, type OrgPageApi } from './org-page-model'

const SPACE: Space = {
  id: 'o1',
  kind: 'business',
  name: 'Tea House',
  city: '',
  description: '',
  memberCount: 2,
  myRole: 'owner',
  verifyStatus: 'none',
  announceChatId: null,
}

/** Every call waits until the test settles it; `calls` lists them in order. */
function pendingApi() {
  const calls: { name: string; args: unknown[]; resolve(v: unknown): void; reject(e: unknown): void }[] = []
  const api = new Proxy({} as OrgPageApi, {
    get:
      (_, name: string) =>
      (...args: unknown[]) =>
        new Promise((resolve, reject) => calls.push({ name, args, resolve, reject })),
  })
  const settle = () => new Promise((r) => setImmediate(r))
  const take = (name: string) => {
    const i = calls.findIndex((c) => c.name === name)
    assert.ok(i >= 0, `a call of ${name}`)
    return calls.splice(i, 1)[0]!
  }
  return { api, calls, take, settle }
}

test('the space failing to read shows its error; the lists failing show nothing; an older read never replaces a newer one', async () => {
  const s = pendingApi()
  const page = new OrgPage(s.api, 'o1')
  void page.load()
  const refusal = new ApiError(403, 'not_member')
  s.take('space').reject(refusal)
  s.take('members').reject(new ApiError(500, 'error'))
  await s.settle()
  assert.equal(page.getSnapshot().space, null)
  assert.deepEqual(page.getSnapshot().message, { kind: 'error', key: errorKey(refusal) })

  // Read again: the space comes, and its error goes. A slow first read of the chats is dropped.
  const firstChats = s.take('chats')
  void page.load()
  s.take('space').resolve(SPACE)
  s.take('chats').resolve([{ id: 'new' }])
  await s.settle()
  firstChats.resolve([{ id: 'old' }])
  await s.settle()
  assert.equal(page.getSnapshot().space?.name, 'Tea House')
  assert.equal(page.getSnapshot().message, null)
  assert.deepEqual(
    page.getSnapshot().chats.map((c) => c.id),
    ['new'],
  )
})

test('an action runs once at a time, and its failure shows in the banner', async () => {
  const s = pendingApi()
  const copied: string[] = []
  const page = new OrgPage(s.api, 'o1', (text) => copied.push(text))
  void page.makeLink('staff')
  void page.makeLink('member')
  assert.deepEqual(
    s.calls.map((c) => c.name),
    ['makeLink'],
    'the second press does nothing while the first runs',
  )
  s.take('makeLink').resolve({ link: 'https://x/o/t1' })
  await s.settle()
  s.take('links').resolve([])
  await s.settle()
  assert.deepEqual(page.getSnapshot().madeLink, { role: 'staff', link: 'https://x/o/t1' })
  assert.deepEqual(copied, ['https://x/o/t1'])
  assert.equal(page.getSnapshot().busy, false)

  // A price that does not read is never sent; a refused one shows the server's reason.
  assert.equal(await page.addItem('Tea', '12.5'), false)
  assert.deepEqual(s.calls, [])
  const adding = page.addItem('Tea', '١٢٬٥٠٠')
  const add = s.take('addItem')
  assert.deepEqual(add.args, ['o1', { name: 'Tea', priceIqd: 12500 }])
  add.reject(new ApiError(409, 'too_many_items'))
  assert.equal(await adding, false)
  assert.equal(page.getSnapshot().message?.kind, 'error')
  assert.equal(page.getSnapshot().busy, false)
})
