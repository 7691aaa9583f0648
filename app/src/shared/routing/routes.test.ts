// Route paths: the chat id of a path, the builders and opening a chat.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { chatIdOf, goBack, openChat, to } from './routes'

describe('chatIdOf', () => {
  const CASES: [name: string, path: string, want: string | null][] = [
    ['plain', '/chat/abc', 'abc'],
    ['encoded', '/chat/a%20b', 'a b'],
    ['non-latin', '/chat/%D8%B9', 'ع'],
    ['trailing slash', '/chat/abc/', null],
    ['deeper path', '/chat/abc/members', null],
    ['query', '/chat/abc?x=1', null],
    ['fragment', '/chat/abc#top', null],
    ['empty id', '/chat/', null],
    ['other route', '/members/abc', null],
    ['prefix only', '/chatx/abc', null],
    ['malformed escape', '/chat/%E0%A4%A', null],
    ['lone percent', '/chat/50%', null],
    ['encoded slash', '/chat/..%2F..%2Fadmin%2Fusers%2Fu1%2Fban%3F', null],
    ['encoded dot segment', '/chat/%2E%2E', null],
  ]
  for (const [name, path, want] of CASES) {
    test(name, () => assert.equal(chatIdOf(path), want))
  }
})

test('route builders put ids in as one segment and parameters only when given', () => {
  assert.equal(to.chat('a/b'), '/chat/a%2Fb')
  assert.equal(chatIdOf(to.chat('c 1')), 'c 1')
  assert.equal(to.class('o1', 'k2'), '/class/o1/k2')
  assert.equal(to.schoolSetup(), '/school-setup')
  assert.equal(to.schoolSetup('o1'), '/school-setup?org=o1')
  assert.equal(to.schoolSetup('o1', 'pupils'), '/school-setup?org=o1&step=pupils')
  assert.equal(to.importWhatsApp(), '/import-whatsapp')
  assert.equal(to.importWhatsApp('c1'), '/import-whatsapp?chat=c1')
  assert.equal(to.story('u1'), '/story/u1')
})

describe('openChat', () => {
  const router = () => {
    const calls: string[] = []
    return { calls, push: (h: string) => void calls.push(`push ${h}`), replace: (h: string) => void calls.push(`replace ${h}`) }
  }
  test('the open chat again does nothing', () => {
    const r = router()
    openChat(r, '/chat/c1', 'c1')
    assert.deepEqual(r.calls, [])
  })
  test('from another chat the route is replaced, so back does not return to it', () => {
    const r = router()
    openChat(r, '/chat/c1', 'c2')
    assert.deepEqual(r.calls, ['replace /chat/c2'])
  })
  test('from any other screen the chat is pushed', () => {
    const r = router()
    openChat(r, '/settings', 'c2')
    assert.deepEqual(r.calls, ['push /chat/c2'])
  })
})

test('back goes back with history, else replaces with the fallback', () => {
  const calls: string[] = []
  const make = (history: boolean) => ({
    canGoBack: () => history,
    back: () => void calls.push('back'),
    replace: (h: string) => void calls.push(`replace ${h}`),
  })
  goBack(make(true), '/x')
  goBack(make(false))
  goBack(make(false), '/settings')
  assert.deepEqual(calls, ['back', 'replace /', 'replace /settings'])
})
