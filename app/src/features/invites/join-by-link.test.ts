import assert from 'node:assert/strict'
import { test } from 'node:test'
import { ApiError } from '@/platform/api/errors'
import { JoinByLinkModel, type JoinApi } from './join-by-link'

const T = 'AbCdEfGhIjKlMnOpQr_-09'
const chatPreview = { title: 'Readers', kind: 'group' as const, memberCount: 3, alreadyMember: false }
const orgPreview = { org: 'School', verified: false, role: 'parent', className: '3A', studentName: 'Sara' }

function api(over: Partial<JoinApi> = {}): JoinApi & { calls: string[] } {
  const calls: string[] = []
  return {
    calls,
    previewInvite: async (t) => (calls.push(`preview ${t}`), chatPreview),
    joinInvite: async (t) => (calls.push(`join ${t}`), { chatId: 'c1' }),
    orgInvitePreview: async (t) => (calls.push(`org ${t}`), orgPreview),
    orgJoin: async (t) => (calls.push(`orgJoin ${t}`), { chatIds: [] }),
    ...over,
  }
}

test('checking: no invite, chat and org previews, refusals and network failures', async () => {
  const CASES: [name: string, text: string, a: JoinApi, kind: string | null, error: string | null][] = [
    ['jl-1 no invite in the text', 'hello there', api(), null, 'inviteBad'],
    ['jl-2 chat link', `https://join.vesket.example/j/${T}`, api(), 'chat', null],
    ['jl-3 org link in a sentence', `see o/${T} ok`, api(), 'org', null],
    [
      'jl-4 refused',
      T,
      api({
        previewInvite: async () => {
          throw new ApiError(404, 'invite_not_found')
        },
      }),
      null,
      'inviteBad',
    ],
    [
      'jl-5 offline',
      T,
      api({
        previewInvite: async () => {
          throw new TypeError('Failed to fetch')
        },
      }),
      null,
      'networkDown',
    ],
  ]
  for (const [name, text, a, kind, error] of CASES) {
    const m = new JoinByLinkModel(a)
    m.edit(text)
    await m.check()
    assert.deepEqual([m.getSnapshot().preview?.kind ?? null, m.getSnapshot().error, m.getSnapshot().busy], [kind, error, false], name)
  }
  const blank = new JoinByLinkModel(api(), '  ')
  assert.equal(blank.canCheck(), false)
})

test('joining opens the chat, the last chat of an organisation, or its space', async () => {
  const chat = new JoinByLinkModel(api(), `j/${T}`)
  await chat.check()
  assert.equal(await chat.join(), '/chat/c1')
  const orgNone = new JoinByLinkModel(api({ orgJoin: async () => ({ orgId: 'o1', chatIds: [] }) }), `o/${T}`)
  await orgNone.check()
  assert.equal(await orgNone.join(), '/org/o1')
  const orgChats = new JoinByLinkModel(api({ orgJoin: async () => ({ chatIds: ['x', 'y'] }) }), `o/${T}`)
  await orgChats.check()
  assert.equal(await orgChats.join(), '/chat/y')
  const failing = new JoinByLinkModel(
    api({
      joinInvite: async () => {
        throw new ApiError(410, 'expired')
      },
    }),
    T,
  )
  await failing.check()
  assert.equal(await failing.join(), null)
  assert.deepEqual([failing.getSnapshot().preview, failing.getSnapshot().error], [null, 'inviteBad'])
})

test('an answer for text that was edited meanwhile is dropped', async () => {
  let answer: () => void = () => {}
  const m = new JoinByLinkModel(api({ previewInvite: () => new Promise((r) => (answer = () => r(chatPreview))) }), T)
  const checking = m.check()
  m.edit('something else')
  answer()
  await checking
  assert.deepEqual([m.getSnapshot().preview, m.getSnapshot().error, m.getSnapshot().text], [null, null, 'something else'])
})
