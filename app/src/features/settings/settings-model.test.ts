import assert from 'node:assert/strict'
import { test } from 'node:test'
import type { Profile, SessionInfo } from '@/platform/api/contract/me'
import { ApiError } from '@/platform/api/errors'
import { boundT } from '@/shared/texts'
import { change, deviceRow, showsAdmin } from './settings-model'

const profile = (platformRole: string): Profile =>
  ({ id: 'u', phone: '+9647700000001', displayName: '', pushPreview: true, whoCanAdd: 'everyone', platformRole }) as Profile

test('the admin button needs a loaded profile whose role is not "user"', () => {
  const CASES: [string, Profile | null, boolean][] = [
    ['not loaded', null, false],
    ['user', profile('user'), false],
    ['moderator', profile('moderator'), true],
    ['admin', profile('admin'), true],
  ]
  for (const [name, me, want] of CASES) assert.equal(showsAdmin(me), want, name)
})

test('device rows: the current session has no action; a linked one is removed, another signed out', () => {
  const t = boundT('en')
  const session = (patch: Partial<SessionInfo>): SessionInfo => ({
    id: 's',
    name: 'Vesket · Pixel',
    platform: 'android',
    linked: false,
    current: false,
    lastSeenAt: '2026-01-02T10:00:00Z',
    ...patch,
  })
  const CASES: [string, SessionInfo, { about: string; action: string | null; current: boolean }][] = [
    ['current', session({ current: true, platform: 'windows' }), { about: 'Windows', action: null, current: true }],
    [
      'linked',
      session({ linked: true }),
      { about: `${t('platformAndroid')} · ${t('linkedDevice')}`, action: 'removeDevice', current: false },
    ],
    ['unknown platform', session({ platform: 'toaster' }), { about: '', action: 'signOutDevice', current: false }],
  ]
  for (const [name, s, want] of CASES) {
    const row = deviceRow(s, t, 'en')
    assert.equal(row.about, want.about, name)
    assert.equal(row.action, want.action, name)
    assert.equal(row.seen === t('thisDevice'), want.current, name)
  }
  assert.equal(deviceRow(session({ name: '' }), t, 'en').name, 'app')
})

test('a change is accepted only after the server answered; its failure names the text to show', async () => {
  let accepted = 0
  assert.equal(
    await change(
      async () => ({}),
      () => accepted++,
    ),
    null,
  )
  assert.equal(accepted, 1)
  assert.equal(
    await change(
      () => Promise.reject(new ApiError(429, 'rate_limited')),
      () => accepted++,
    ),
    'rateLimited',
  )
  assert.equal(
    await change(
      () => Promise.reject(new TypeError('fetch failed')),
      () => accepted++,
    ),
    'networkDown',
  )
  assert.equal(accepted, 1, 'nothing is applied after a failure')
})
