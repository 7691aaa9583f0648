import assert from 'node:assert/strict'
import { test } from 'node:test'
import type { ChatRole } from '@/platform/api/contract/chats'
import type { ChatMember } from '@/platform/api/contract/members'
import {
  addChatMembers,
  applyMemberOp,
  botHandle,
  canAddBots,
  canAddMembers,
  memberActions,
  type MemberDeps,
  type MembersChat,
} from './member-actions'

const ME = 'me'
const person = (id: string, role: ChatRole): ChatMember => ({ id, displayName: id, phone: '', verified: false, role })
const bot: ChatMember = { ...person('bot-1', 'member'), bot: { handle: 'quiz_bot' } }
const chatAs = (role: ChatRole | null, over: Partial<MembersChat> = {}): MembersChat => ({
  id: 'c1',
  kind: 'group',
  mls: false,
  secret: false,
  role,
  ...over,
})

test('member actions: who may do what to whom, in sheet order', () => {
  const CASES: [name: string, chat: MembersChat, member: ChatMember, want: string[]][] = [
    ['ma-1 owner on admin', chatAs('owner'), person('a', 'admin'), ['makeMember', 'mute1h', 'unmute', 'remove']],
    ['ma-2 owner on member', chatAs('owner'), person('m', 'member'), ['makeAdmin', 'mute1h', 'unmute', 'remove']],
    ['ma-3 admin on member', chatAs('admin'), person('m', 'member'), ['mute1h', 'unmute', 'remove']],
    ['ma-4 admin on another admin', chatAs('admin'), person('a', 'admin'), []],
    ['ma-5 admin on the owner', chatAs('admin'), person('o', 'owner'), []],
    ['ma-6 owner on own row', chatAs('owner'), person(ME, 'owner'), []],
    ['ma-7 admin on own row', chatAs('admin'), person(ME, 'admin'), []],
    ['ma-8 plain member on anyone', chatAs('member'), person('m', 'member'), []],
    ['ma-9 no role counts as member', chatAs(null), person('m', 'member'), []],
    ['ma-10 owner on a bot: no mute', chatAs('owner'), bot, ['makeAdmin', 'remove']],
    ['ma-11 admin on a bot', chatAs('admin'), bot, ['remove']],
    ['ma-12 channel: no mute', chatAs('owner', { kind: 'channel' }), person('m', 'member'), ['makeAdmin', 'remove']],
    ['ma-13 admin in a channel', chatAs('admin', { kind: 'channel' }), person('m', 'member'), ['remove']],
  ]
  for (const [name, chat, member, want] of CASES) {
    assert.deepEqual(
      memberActions(chat, ME, member).map((a) => a.key),
      want,
      name,
    )
  }
  const [remove] = memberActions(chatAs('admin'), ME, bot)
  assert.deepEqual(remove, { key: 'remove', op: { kind: 'removeBot' }, danger: true })
})

test('add buttons and bot handles', () => {
  const CASES: [name: string, chat: MembersChat, add: boolean, bots: boolean][] = [
    ['add-1 owner of a group', chatAs('owner'), true, true],
    ['add-2 admin of a group', chatAs('admin'), true, true],
    ['add-3 member of a group', chatAs('member'), false, false],
    ['add-4 owner of a channel', chatAs('owner', { kind: 'channel' }), false, true],
    ['add-5 owner of an MLS group', chatAs('owner', { mls: true }), true, false],
    ['add-6 owner of a secret chat', chatAs('owner', { kind: 'direct', secret: true }), false, false],
  ]
  for (const [name, chat, add, bots] of CASES) {
    assert.equal(canAddMembers(chat), add, `${name} add`)
    assert.equal(canAddBots(chat), bots, `${name} bots`)
  }
  assert.equal(botHandle(' @Quiz_Bot '), 'quiz_bot')
  assert.equal(botHandle('@@x'), '@x')
})

function recorder(engine: boolean) {
  const calls: string[] = []
  const rec =
    (name: string) =>
    async (...args: unknown[]) => {
      calls.push(`${name} ${JSON.stringify(args)}`)
    }
  const deps: MemberDeps = {
    api: { addMembers: rec('api.add'), removeMember: rec('api.remove'), updateMember: rec('api.patch'), removeBot: rec('api.removeBot') },
    engine: engine ? { addMembers: rec('mls.add'), removeMembers: rec('mls.remove'), setRole: rec('mls.role') } : null,
  }
  return { calls, deps }
}

test('member changes go through the engine for MLS groups and REST otherwise', async () => {
  const m = person('u2', 'member')
  const CASES: [name: string, mls: boolean, run: (d: MemberDeps, c: MembersChat) => Promise<unknown>, want: string[]][] = [
    [
      'op-1 role, plain',
      false,
      (d, c) => applyMemberOp(d, c, m, { kind: 'role', role: 'admin' }),
      ['api.patch ["c1","u2",{"role":"admin"}]'],
    ],
    ['op-2 role, MLS', true, (d, c) => applyMemberOp(d, c, m, { kind: 'role', role: 'admin' }), ['mls.role ["c1","u2","admin"]']],
    [
      'op-3 mute, MLS',
      true,
      (d, c) => applyMemberOp(d, c, m, { kind: 'mute', mutedMinutes: 60 }),
      ['api.patch ["c1","u2",{"mutedMinutes":60}]'],
    ],
    ['op-4 remove, plain', false, (d, c) => applyMemberOp(d, c, m, { kind: 'remove' }), ['api.remove ["c1","u2"]']],
    ['op-5 remove, MLS', true, (d, c) => applyMemberOp(d, c, m, { kind: 'remove' }), ['mls.remove ["c1",["u2"]]']],
    ['op-6 bot', false, (d, c) => applyMemberOp(d, c, bot, { kind: 'removeBot' }), ['api.removeBot ["c1","bot-1"]']],
    ['op-7 add, plain', false, (d, c) => addChatMembers(d, c, ['u3', 'u4']), ['api.add ["c1",["u3","u4"]]']],
    ['op-8 add, MLS', true, (d, c) => addChatMembers(d, c, ['u3']), ['mls.add ["c1",["u3"]]']],
    ['op-9 add nobody', false, (d, c) => addChatMembers(d, c, []), []],
  ]
  for (const [name, mls, run, want] of CASES) {
    const { calls, deps } = recorder(true)
    await run(deps, chatAs('owner', { mls }))
    assert.deepEqual(calls, want, name)
  }
})

test('an MLS group without a running engine refuses every membership change with commit_required', async () => {
  const { calls, deps } = recorder(false)
  const chat = chatAs('owner', { mls: true })
  const m = person('u2', 'member')
  for (const run of [
    () => applyMemberOp(deps, chat, m, { kind: 'role', role: 'admin' }),
    () => applyMemberOp(deps, chat, m, { kind: 'remove' }),
    () => addChatMembers(deps, chat, ['u2']),
  ]) {
    await assert.rejects(run(), (err: { code?: string }) => err.code === 'commit_required')
  }
  assert.deepEqual(calls, [])
})
