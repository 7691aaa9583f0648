// The shop, bot and moderation resources against the real test server (every answer the page reads
// passes its check), and against crafted answers (a missing or mistyped member is a
// MalformedAnswerError naming the answer and the member).
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { startHarness, type Harness } from '../../../../../testserver/src/testing'
import { TestClient } from '../../../../../testserver/src/test-client.ts'
import { MalformedAnswerError } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import { botsResource } from './bots'
import { moderationResource } from './moderation'
import { businessResource } from './business'

let h: Harness
let owner: TestClient
let customer: TestClient
let mod: TestClient
let orgId: string
let otherOrg: string
let chatId: string
let botChat: string
let customerPhone: string

const apiOf = (token: string) => new TestClient(token, { baseUrl: h.origin, fetch: h.fetch })

before(async () => {
  h = await startHarness()
  const [o, c, m] = [await h.user('Owner'), await h.user('Customer'), await h.user('Mod')]
  owner = apiOf(o.token)
  customer = apiOf(c.token)
  mod = apiOf(m.token)
  await h.control('POST', 'account', { userId: m.userId, platformRole: 'moderator' })
  const shop = await h.control('POST', 'shops', {
    name: 'Tea House',
    ownerId: o.userId,
    catalogue: [
      { name: 'Tea', priceIqd: 1500 },
      { name: 'Gone', priceIqd: 10, available: false },
      { name: 'Ask', priceIqd: null },
    ],
    labels: [{ name: 'vip', color: 'purple' }],
    quickReplies: [{ title: 'Hi', body: 'Welcome' }],
  })
  orgId = shop.orgId
  otherOrg = (await h.control('POST', 'shops', { name: 'Second', ownerId: o.userId, catalogue: [{ name: 'Cake', priceIqd: 4000 }] })).orgId
  chatId = (await h.control('POST', 'shop-chats', { orgId, customerId: c.userId })).chatId
  const { botId } = await h.control('POST', 'scripted-bots', { handle: 'menu_helper_bot' })
  botChat = (await customer.direct(botId)).chatId
  await customer.call('POST', '/reports', { kind: 'user', targetId: o.userId, reason: 'spam' })
  await mod.call('POST', `/admin/users/${c.userId}/limit`, { kinds: ['links'], hours: 24, note: 'x' })
  const [limit] = await customer.call('GET', '/me/limits')
  await customer.call('POST', `/me/limits/${limit.id}/appeal`, { note: 'my classmates' })
  customerPhone = c.phone
  await mod.call('POST', `/admin/reports/${(await mod.call('GET', '/admin/reports?status=open'))[0].id}/resolve`, { action: 'dismiss' })
  await customer.call('POST', '/reports', { kind: 'user', targetId: o.userId, reason: 'scam', note: 'again' })
  await h.control('POST', 'verify-requests', { kind: 'space', name: 'Clinic', city: 'Basra', docs: ['f1'] })
  await h.control('POST', 'verify-requests', {
    kind: 'channel',
    name: 'News',
    handle: 'news',
    similar: [{ name: 'Nevs', label: 'verified' }],
  })
  await h.control('POST', 'name-flags', { kind: 'space', name: 'Tea Hous', similarName: 'Tea House', targetId: orgId })
})
after(() => h.close())

describe('every answer the page reads passes its check against the server', () => {
  const reads: [string, () => Promise<unknown>][] = [
    ['spaces', () => businessResource(owner).spaces()],
    ['space', () => businessResource(customer).space(orgId)],
    ['catalogue', () => businessResource(customer).catalogue(orgId)],
    ['business', () => businessResource(customer).business(orgId)],
    [
      'saved business',
      () =>
        businessResource(owner).saveBusiness(orgId, {
          address: 'a',
          mapUrl: null,
          hours: [{ day: 1, open: '09:00', close: '24:00' }],
          away: { mode: 'off', text: '' },
        }),
    ],
    ['quick replies', () => businessResource(owner).quickReplies(orgId)],
    ['new quick reply', () => businessResource(owner).addQuickReply(orgId, { title: 'Bye', body: 'Thanks' })],
    ['labels', () => businessResource(owner).labels(orgId)],
    ['new label', () => businessResource(owner).addLabel(orgId, { name: 'new', color: 'green' })],
    ['shop chat', () => businessResource(customer).openShopChat(orgId)],
    ['new bot', () => botsResource(owner).createBot({ handle: 'tea_news_bot', name: 'Tea news' })],
    ['own bots', () => botsResource(owner).myBots()],
    ['bot by handle', () => botsResource(customer).findBot('Menu_Helper_Bot')],
    ['chat bots', () => botsResource(customer).chatBots(botChat)],
    ['stats', () => moderationResource(mod).stats()],
    ['reports', () => moderationResource(mod).openReports()],
    ['appeals', () => moderationResource(mod).openAppeals()],
    ['audit', () => moderationResource(mod).audit()],
    ['pending spaces', () => moderationResource(mod).pendingSpaces()],
    ['pending channels', () => moderationResource(mod).pendingChannels()],
    ['name flags', () => moderationResource(mod).nameFlags()],
    ['users', () => moderationResource(mod).findUsers(customerPhone)],
    ['transparency', () => moderationResource(customer).transparency()],
  ]
  for (const [name, read] of reads) {
    test(name, async () => {
      const value = await read()
      if (Array.isArray(value)) assert.ok(value.length > 0, 'an empty list would show nothing of the check')
    })
  }
})

test("a shop's staff get the available products of their shops; a catalogue that fails is left out", async () => {
  const names = (list: { item: { name: string } }[]) => list.map((p) => p.item.name)
  assert.deepEqual(names(await businessResource(owner).staffProducts()), ['Tea', 'Ask', 'Cake'])
  assert.deepEqual(await businessResource(customer).staffProducts(), [], 'a customer staffs no shop')
  await h.control('POST', 'net/rules', { method: 'GET', path: `/orgs/${otherOrg}/catalogue`, action: 'fail', status: 500, count: 1 })
  assert.deepEqual(names(await businessResource(owner).staffProducts()), ['Tea', 'Ask'])
  await h.control('DELETE', 'net/rules')
})

test('the order and label calls reach the server as the sheets send them', async () => {
  const tea = (await businessResource(customer).catalogue(orgId))[0]!
  await h.clearLog()
  await businessResource(customer).sendOrder(chatId, { lines: [{ itemId: tea.id, qty: 2 }], clientId: 'c1' })
  const [label] = await businessResource(owner).labels(orgId)
  await businessResource(owner).setChatLabels(chatId, [label!.id])
  const log = (await h.log()).map((e) => [e.method, e.path, e.body && JSON.parse(e.body)])
  assert.deepEqual(log.slice(0, 1), [['POST', `/chats/${chatId}/orders`, { lines: [{ itemId: tea.id, qty: 2 }], clientId: 'c1' }]])
  assert.deepEqual(log.slice(-1), [['PUT', `/chats/${chatId}/labels`, { labelIds: [label!.id] }]])
})

test('a malformed answer names the answer and the member', async () => {
  const answering = (value: unknown): Pick<Caller, 'call'> => ({ call: async () => value as never })
  const CASES: [string, () => Promise<unknown>, string, string][] = [
    [
      'price as text',
      () => businessResource(answering([{ id: '1', name: 'Tea', priceIqd: '1500', available: true }])).catalogue('o'),
      'GET /orgs/{id}/catalogue',
      '[0].priceIqd',
    ],
    [
      'unknown away mode',
      () => businessResource(answering({ address: '', mapUrl: null, hours: [], away: { mode: 'soon', text: '' } })).business('o'),
      'GET /orgs/{id}/business',
      'away.mode',
    ],
    [
      'hours not a list',
      () => businessResource(answering({ address: '', mapUrl: null, hours: null })).business('o'),
      'GET /orgs/{id}/business',
      'hours',
    ],
    [
      'label colour',
      () => businessResource(answering([{ id: '1', name: 'x', color: 'pink' }])).labels('o'),
      'GET /orgs/{id}/labels',
      '[0].color',
    ],
    [
      'bot command',
      () => botsResource(answering([{ id: 'b', handle: 'x_bot', commands: [{ command: 5 }] }])).chatBots('c'),
      'GET /chats/{id}/bots',
      '[0].commands[0].command',
    ],
    ['token', () => botsResource(answering({})).newToken('b'), 'POST /bots/{id}/token', 'token'],
    [
      'report reporters',
      () =>
        moderationResource(
          answering([{ id: 'r', reason: 'spam', kind: 'user', sameTarget: 1, snapshot: {}, note: null, reporterName: '', chatId: null }]),
        ).openReports(),
      'GET /admin/reports',
      '[0].reporters',
    ],
    ['file link', () => moderationResource(answering({ url: null })).fileLink('f'), 'GET /files/{id}/url', 'proxied'],
  ]
  for (const [name, run, answer, at] of CASES) {
    await assert.rejects(run(), (err: unknown) => {
      assert.ok(err instanceof MalformedAnswerError, `${name}: ${String(err)}`)
      assert.deepEqual([err.answer, err.at], [answer, at], name)
      return true
    })
  }
  const away = await businessResource(answering({ address: '', mapUrl: null, hours: [] })).business('o')
  assert.deepEqual(away.away, { mode: 'off', text: '' }, 'settings without an away answer have it off')
})
