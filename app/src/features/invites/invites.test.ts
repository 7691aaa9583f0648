import assert from 'node:assert/strict'
import { test } from 'node:test'
import { friendCodeFromReferrer, normalizeFriendCode } from '@/shared/lib/friend-codes'
import { parseAnyInvite, parsePendingInvite, pendingInvitePath, type ParsedInvite } from './invite-links'

const T = 'AbCdEfGhIjKlMnOpQr_-09' // 22 token characters
const chat = (token = T): ParsedInvite => ({ kind: 'chat', token })
const org = (token = T): ParsedInvite => ({ kind: 'org', token })

test('parseAnyInvite reads links, paths and bare tokens, and nothing else', () => {
  const CASES: [name: string, input: string, want: ParsedInvite | null][] = [
    ['inv-1 full chat link', `https://join.vesket.example/j/${T}`, chat()],
    ['inv-2 org link inside a sentence', `hello https://join.vesket.example/o/${T} thanks`, org()],
    ['inv-3 path with a leading slash', `/j/${T}`, chat()],
    ['inv-4 text that begins with j/', `j/${T}`, chat()],
    ['inv-5 surrounding white space', `\n  o/${T}\t `, org()],
    ['inv-6 bare token is a chat invite', T, chat()],
    ['inv-7 bare token with spaces', `  ${T} `, chat()],
    ['inv-8 23rd token character', `https://join.vesket.example/j/${T}x`, null],
    ['inv-9 23-character bare token', `${T}x`, null],
    ['inv-10 21 characters', `j/${T.slice(1)}`, null],
    ['inv-11 j/ right after a letter', `xj/${T}`, null],
    ['inv-12 o/ right after a dot', `host.o/${T}`, null],
    ['inv-13 query after the token', `https://join.vesket.example/j/${T}?ref=1`, chat()],
    ['inv-14 full stop after the token', `join: j/${T}.`, chat()],
    ['inv-15 other letter', `https://join.vesket.example/i/${T}`, null],
    ['inv-16 empty', '   ', null],
    ['inv-17 first of two invites', `o/${T} j/${'z'.repeat(22)}`, org()],
    ['inv-18 capital J is not a prefix', `/J/${T}`, null],
  ]
  for (const [name, input, want] of CASES) assert.deepEqual(parseAnyInvite(input), want, name)
})

test('invite routes store only tokens that follow the rule', () => {
  assert.equal(pendingInvitePath('j', T), `/j/${T}`)
  assert.equal(pendingInvitePath('o', T), `/o/${T}`)
  for (const bad of ['short', `${T}x`, `${T.slice(1)}/`, '', undefined, ['a'], `${T.slice(1)}%`]) {
    assert.equal(pendingInvitePath('j', bad), null, String(bad))
  }
  assert.deepEqual(parsePendingInvite(`/o/${T}`), org())
  assert.deepEqual(parsePendingInvite(pendingInvitePath('j', T)), chat())
  assert.equal(parsePendingInvite(`/x/${T}`), null)
  assert.equal(parsePendingInvite(null), null)
})

test('friend codes: normalising', () => {
  const CASES: [name: string, input: string, normal: string | null][] = [
    ['fc-1 plain', 'abcd2345', 'abcd2345'],
    ['fc-2 capitals and spaces', '  ABCD2345 ', 'abcd2345'],
    ['fc-3 contains l', 'abcl2345', null],
    ['fc-4 contains o', 'abco2345', null],
    ['fc-5 contains 0', 'abc02345', null],
    ['fc-6 contains 1', 'abc12345', null],
    ['fc-7 contains i', 'abci2345', null],
    ['fc-8 seven characters', 'abcd234', null],
    ['fc-9 nine characters', 'abcd23456', null],
  ]
  for (const [name, input, normal] of CASES) assert.equal(normalizeFriendCode(input), normal, name)
})

test('friend referrer: the first pair decides', () => {
  const CASES: [name: string, referrer: string, want: string | null][] = [
    ['ref-1 the pair alone', 'vesket_invite=abcd2345', 'abcd2345'],
    ['ref-2 among other pairs', 'utm_source=x&vesket_invite=ABCD2345&y=1', 'abcd2345'],
    ['ref-3 encoded value', 'vesket_invite=%20abcd2345%20', 'abcd2345'],
    ['ref-4 two pairs: the first', 'vesket_invite=abcd2345&vesket_invite=zzzz2222', 'abcd2345'],
    ['ref-5 malformed first, valid later', 'vesket_invite=%E0%A4%A&vesket_invite=abcd2345', null],
    ['ref-6 invalid first, valid later', 'vesket_invite=nope&vesket_invite=abcd2345', null],
    ['ref-7 name must match exactly', 'Vesket_invite=abcd2345&vesket_invite2=abcd2345', null],
    ['ref-8 pair without a value', 'vesket_invite&x=abcd2345', null],
    ['ref-9 nothing', '', null],
  ]
  for (const [name, referrer, want] of CASES) assert.equal(friendCodeFromReferrer(referrer), want, name)
})
