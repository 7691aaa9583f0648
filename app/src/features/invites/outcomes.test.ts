import assert from 'node:assert/strict'
import { test } from 'node:test'
import { ApiError, BadAnswerError } from '@/platform/api/errors'
import { CommitRequiredError } from '@/features/members/member-actions'
import { INVITE_PANEL_START, invitePanel, runInvitePanel, type InvitePanelState } from './invite-panel'
import { addContactFailure, createFailure, groupOutcome, inviteFailure, orgJoinDestination } from './outcomes'

const offline = new TypeError('Failed to fetch')
const refusal = (status: number, code: string) => new ApiError(status, code)

test('failure texts: refusals by their code, network failures as such', () => {
  const CASES: [name: string, err: unknown, contact: [string, boolean], invite: string, create: string][] = [
    ['out-1 no account', refusal(404, 'not_registered'), ['notOnApp', true], 'inviteBad', 'somethingWrong'],
    ['out-2 bad number', refusal(400, 'bad_phone'), ['badPhone', false], 'inviteBad', 'badPhone'],
    ['out-3 rate limited', refusal(429, 'rate_limited'), ['rateLimited', false], 'inviteBad', 'rateLimited'],
    ['out-4 offline', offline, ['networkDown', false], 'networkDown', 'networkDown'],
    ['out-5 a portal page', new BadAnswerError(200), ['networkDown', false], 'networkDown', 'networkDown'],
    ['out-6 gone link', refusal(404, 'invite_not_found'), ['somethingWrong', false], 'inviteBad', 'somethingWrong'],
    ['out-7 engine stopped', new CommitRequiredError(), ['mlsManageOnPhone', false], 'inviteBad', 'mlsManageOnPhone'],
  ]
  for (const [name, err, contact, invite, create] of CASES) {
    const got = addContactFailure(err)
    assert.deepEqual([got.key, got.inviteThem], contact, `${name} contact`)
    assert.equal(inviteFailure(err), invite, `${name} invite`)
    assert.equal(createFailure(err), create, `${name} create`)
  }
})

test('where joins and creations lead', () => {
  const CASES: [name: string, answer: object, want: string][] = [
    ['dest-1 last chat', { chatIds: ['a', 'b'] }, '/chat/b'],
    ['dest-2 no chats: the space', { orgId: 'o1', chatIds: [] }, '/org/o1'],
    ['dest-3 nothing at all', {}, '/spaces'],
    ['dest-4 odd members', { chatIds: [null, ''] }, '/spaces'],
    ['dest-5 encoded', { chatIds: ['a/b'] }, '/chat/a%2Fb'],
  ]
  for (const [name, answer, want] of CASES) assert.equal(orgJoinDestination(answer), want, name)
  assert.deepEqual(groupOutcome({ chatId: 'g', skipped: ['x'] }), { chatId: 'g', skipped: ['x'] })
  assert.deepEqual(groupOutcome({ chatId: 'g', skipped: undefined as never }), { chatId: 'g', skipped: [] })
})

test('invite panel: links are cancelled only once the server accepted', async () => {
  let state: InvitePanelState = INVITE_PANEL_START
  const dispatch = (e: Parameters<typeof invitePanel>[1]) => (state = invitePanel(state, e))
  let revokeFails: unknown = null
  let calls = 0
  const api = {
    makeInvite: async () => {
      calls++
      return { link: 'https://join.vesket.example/j/AbCdEfGhIjKlMnOpQrStUv' }
    },
    revokeInvites: async () => {
      calls++
      if (revokeFails) throw revokeFails
    },
  }
  const make = runInvitePanel('make', api, 'c1', () => state, dispatch)
  await runInvitePanel('make', api, 'c1', () => state, dispatch) // pressed again while running
  await make
  assert.equal(calls, 1)
  assert.match(state.link!, /\/j\//)

  revokeFails = refusal(500, 'error')
  await runInvitePanel('revoke', api, 'c1', () => state, dispatch)
  assert.deepEqual([state.link !== null, state.note, state.error, state.busy], [true, null, 'somethingWrong', null])
  revokeFails = offline
  await runInvitePanel('revoke', api, 'c1', () => state, dispatch)
  assert.equal(state.error, 'networkDown')
  revokeFails = null
  await runInvitePanel('revoke', api, 'c1', () => state, dispatch)
  assert.deepEqual(state, { link: null, busy: null, note: 'inviteRevoked', error: null })

  api.makeInvite = async () => {
    throw refusal(403, 'forbidden')
  }
  await runInvitePanel('make', api, 'c1', () => state, dispatch)
  assert.deepEqual([state.link, state.error], [null, 'inviteBad'])
})
