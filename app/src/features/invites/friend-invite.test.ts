import assert from 'node:assert/strict'
import { test } from 'node:test'
import type { FriendInvite } from '@/platform/api/contract/me'
import { MemoryStorage } from '@/shared/lib/local-store'
import { boundT } from '@/shared/texts'
import { FriendInviteModel } from './friend-invite'
import { friendInviteKey } from '@/shared/lib/storage-keys'

const INVITE: FriendInvite = { link: 'https://vesket.example/i/abcd2345', code: 'abcd2345', joined: 2 }
const text = (link: string) => boundT('en')('friendInviteText', { link })

test("friend invite: cached at once, then the server's, cached per user", async () => {
  const storage = new MemoryStorage()
  const old = { ...INVITE, joined: 1 }
  storage.setItem(friendInviteKey('u1'), JSON.stringify(old))
  let answer: (v: FriendInvite) => void = () => {}
  const model = new FriendInviteModel('u1', () => new Promise((r) => (answer = r)), storage, text)
  const loading = model.load()
  assert.deepEqual(model.getSnapshot().invite, old)
  answer(INVITE)
  await loading
  assert.deepEqual(model.getSnapshot().invite, INVITE)
  assert.equal(storage.getItem(friendInviteKey('u1')), JSON.stringify(INVITE))
  assert.equal(storage.getItem(friendInviteKey('u2')), null)
})

test('friend invite: sharing fetches when needed and reports a failure', async () => {
  const storage = new MemoryStorage()
  storage.setItem(friendInviteKey('u1'), '{broken')
  let fail = true
  const model = new FriendInviteModel(
    'u1',
    async () => {
      if (fail) throw new TypeError('Failed to fetch')
      return INVITE
    },
    storage,
    text,
  )
  await model.load()
  assert.equal(model.getSnapshot().invite, null)
  await model.share()
  assert.deepEqual([model.getSnapshot().failed, model.getSnapshot().sheet], [true, null])
  fail = false
  await model.share()
  assert.equal(model.getSnapshot().failed, false)
  assert.equal(model.getSnapshot().sheet, "Hi! I'm on Vesket. Get it so we can chat there: https://vesket.example/i/abcd2345")
})
