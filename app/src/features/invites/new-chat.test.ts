import assert from 'node:assert/strict'
import { test } from 'node:test'
import type { UserCard } from '@/platform/api/contract/contacts'
import { ApiError } from '@/platform/api/errors'
import { contactsNotMembers, NewChatRequests, toggleId, upsertContact, type NewChatApi } from './new-chat'

const card = (id: string, displayName = id): UserCard => ({ id, displayName, phone: `+96477${id}`, verified: false })

test('contact lists: upsert, ticks and non-members', () => {
  const list = [card('a'), card('b')]
  assert.deepEqual(
    upsertContact(list, card('b', 'Bee')).map((c) => c.displayName),
    ['a', 'Bee'],
  )
  assert.deepEqual(
    upsertContact(list, card('c')).map((c) => c.id),
    ['a', 'b', 'c'],
  )
  assert.deepEqual(toggleId(toggleId(['a'], 'b'), 'a'), ['b'])
  assert.deepEqual(
    contactsNotMembers([card('a'), card('b'), card('c')], [{ id: 'b' }]).map((c) => c.id),
    ['a', 'c'],
  )
})

function fakeApi() {
  const calls: string[] = []
  let release: () => void = () => {}
  let failWith: unknown = null
  const gate = () =>
    new Promise<void>((resolve, reject) => {
      release = () => (failWith ? reject(failWith) : resolve())
    })
  const api: NewChatApi = {
    direct: async (id) => (calls.push(`direct ${id}`), await gate(), { chatId: `d-${id}` }),
    group: async (title, ids) => (calls.push(`group ${title} ${ids}`), await gate(), { chatId: 'g1', skipped: ids.slice(1) }),
    channel: async (title) => (calls.push(`channel ${title}`), await gate(), { chatId: 'ch1' }),
    addContact: async (phone) => (calls.push(`add ${phone}`), await gate(), card('n')),
  }
  return { api, calls, release: () => release(), fail: (err: unknown) => (failWith = err) }
}

test('create: one request at a time; a group with skipped people names them instead of opening', async () => {
  const f = fakeApi()
  const requests = new NewChatRequests(f.api)
  const first = requests.create('group', ' Team ', ['b', 'c'])
  assert.equal(requests.busy, true)
  assert.deepEqual(await requests.create('group', 'Team', ['b', 'c']), { kind: 'ignored' })
  f.release()
  assert.deepEqual(await first, { kind: 'skipped', chatId: 'g1', skipped: ['c'] })
  assert.deepEqual(f.calls, ['group  Team  b,c'], 'the title goes as typed, once')
  assert.deepEqual(await requests.create('channel', '   ', []), { kind: 'ignored' })
  const ch = requests.create('channel', 'News', [])
  f.release()
  assert.deepEqual(await ch, { kind: 'open', chatId: 'ch1' })
})

test('create and add-contact failures carry their texts', async () => {
  const CASES: [name: string, err: unknown, create: string, contact: [string, boolean]][] = [
    ['nc-1 refused name', new ApiError(409, 'name_reserved'), 'nameReserved', ['nameReserved', false]],
    ['nc-2 offline', new TypeError('Failed to fetch'), 'networkDown', ['networkDown', false]],
    ['nc-3 not on the app', new ApiError(404, 'not_registered'), 'somethingWrong', ['notOnApp', true]],
    ['nc-4 bad number', new ApiError(400, 'bad_phone'), 'badPhone', ['badPhone', false]],
  ]
  for (const [name, err, create, contact] of CASES) {
    const f = fakeApi()
    f.fail(err)
    const requests = new NewChatRequests(f.api)
    const made = requests.direct('b')
    f.release()
    assert.deepEqual(await made, { kind: 'failed', key: create }, name)
    const added = requests.addContact('0770', [])
    f.release()
    assert.deepEqual(await added, { kind: 'failed', key: contact[0], inviteThem: contact[1] }, name)
    assert.equal(requests.busy, false, `${name}: not stuck busy`)
  }
  const ok = fakeApi()
  const requests = new NewChatRequests(ok.api)
  const added = requests.addContact('0770', [card('a')])
  ok.release()
  assert.deepEqual(await added, { kind: 'added', contacts: [card('a'), card('n')] })
})

test('with the engine running a group opens only once it is end-to-end encrypted; a failure keeps the group for the next press', async () => {
  const f = fakeApi()
  const requests = new NewChatRequests(f.api)
  const secured: string[] = []
  let refuse = true
  const secure = async (chatId: string) => {
    secured.push(chatId)
    if (refuse) throw new TypeError('Failed to fetch')
  }
  const first = requests.create('group', 'Team', ['b'], secure)
  f.release()
  assert.deepEqual(await first, { kind: 'failed', key: 'networkDown' })
  refuse = false
  assert.deepEqual(await requests.create('group', 'Team', ['b'], secure), { kind: 'open', chatId: 'g1' })
  assert.deepEqual(f.calls, ['group Team b'], 'one group, made once')
  assert.deepEqual(secured, ['g1', 'g1'])

  // Without the engine the group opens as the server made it.
  const plain = requests.create('group', 'Other', [], null)
  f.release()
  assert.deepEqual(await plain, { kind: 'open', chatId: 'g1' })
  assert.deepEqual(secured, ['g1', 'g1'])
})
