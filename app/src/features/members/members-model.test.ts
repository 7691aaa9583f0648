import assert from 'node:assert/strict'
import { test } from 'node:test'
import type { UserCard } from '@/platform/api/contract/contacts'
import type { ChatMember } from '@/platform/api/contract/members'
import { ApiError } from '@/platform/api/errors'
import { memberActions, type MembersChat } from './member-actions'
import { MembersModel, type MembersModelDeps } from './members-model'

const card = (id: string): UserCard => ({ id, displayName: id, phone: '', verified: false })
const member = (id: string, role: ChatMember['role'] = 'member'): ChatMember => ({ ...card(id), role })

function rig(chat: MembersChat, engine = true) {
  const calls: string[] = []
  let members = [member('me', 'owner'), member('a', 'admin'), member('b')]
  let fail: unknown = null
  const step = async (name: string) => {
    calls.push(name)
    if (fail) throw fail
  }
  const deps: MembersModelDeps = {
    api: {
      members: async () => (calls.push('members'), members),
      contacts: async () => (calls.push('contacts'), [card('a'), card('c'), card('d')]),
      addBot: (_c, handle) => step(`bot ${handle}`),
      addMembers: (_c, ids) => step(`add ${ids}`),
      removeMember: (_c, id) => step(`remove ${id}`),
      updateMember: (_c, id, body) => step(`patch ${id} ${JSON.stringify(body)}`),
      removeBot: (_c, id) => step(`unbot ${id}`),
    },
    engine: engine
      ? {
          addMembers: (_c, ids) => step(`mls add ${ids}`),
          removeMembers: (_c, ids) => step(`mls remove ${ids}`),
          setRole: (_c, id, r) => step(`mls role ${id} ${r}`),
        }
      : null,
    refreshChats: () => calls.push('chats'),
  }
  const model = new MembersModel(deps, () => chat)
  return { model, calls, setMembers: (m: ChatMember[]) => (members = m), fail: (e: unknown) => (fail = e) }
}

const owner: MembersChat = { id: 'c1', kind: 'group', mls: false, secret: false, role: 'owner' }

test('a change reloads the members and refreshes the chat list; a failure shows its text', async () => {
  const r = rig(owner)
  await r.model.load()
  const b = r.model.getSnapshot().members[2]!
  const [makeAdmin] = memberActions(owner, 'me', b)
  r.fail(new ApiError(429, 'rate_limited'))
  assert.equal(await r.model.act(b, makeAdmin!), false)
  assert.equal(r.model.getSnapshot().error, 'rateLimited')
  r.fail(null)
  r.calls.length = 0
  assert.equal(await r.model.act(b, makeAdmin!), true)
  assert.deepEqual(r.calls, ['patch b {"role":"admin"}', 'members', 'chats'])
  assert.equal(r.model.getSnapshot().error, null)
})

test('the add panel lists contacts that are not members, loads them once, and closes after adding', async () => {
  const r = rig(owner)
  await r.model.load()
  await r.model.togglePanel()
  assert.deepEqual(
    r.model.getSnapshot().candidates?.map((c) => c.id),
    ['c', 'd'],
  )
  await r.model.togglePanel()
  await r.model.togglePanel()
  assert.equal(r.calls.filter((c) => c === 'contacts').length, 1)
  assert.equal(await r.model.addSelected(), false, 'nothing ticked: nothing sent')
  r.model.toggleSelected('c')
  r.setMembers([member('me', 'owner'), member('a', 'admin'), member('b'), member('c')])
  assert.equal(await r.model.addSelected(), true)
  assert.ok(r.calls.includes('add c'))
  assert.deepEqual([r.model.getSnapshot().selected, r.model.getSnapshot().panelOpen], [[], false])
  assert.deepEqual(
    r.model.getSnapshot().candidates?.map((c) => c.id),
    ['d'],
  )
})

test('bots by handle, and MLS groups through the engine or not at all', async () => {
  const r = rig(owner)
  assert.equal(await r.model.addBot('   '), false)
  assert.equal(await r.model.addBot(' @Quiz_Bot '), true)
  assert.ok(r.calls.includes('bot quiz_bot'))
  assert.equal(r.model.getSnapshot().info, 'botAdded')

  const mls: MembersChat = { ...owner, mls: true }
  const stopped = rig(mls, false)
  await stopped.model.load()
  const b = stopped.model.getSnapshot().members[2]!
  for (const action of memberActions(mls, 'me', b).filter((a) => a.key !== 'mute1h' && a.key !== 'unmute')) {
    assert.equal(await stopped.model.act(b, action), false, action.key)
    assert.equal(stopped.model.getSnapshot().error, 'mlsManageOnPhone', action.key)
  }
  const running = rig(mls)
  await running.model.load()
  await running.model.act(b, memberActions(mls, 'me', b).at(-1)!)
  assert.ok(running.calls.includes('mls remove b'))
})
