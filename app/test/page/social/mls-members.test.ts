// End-to-end-encrypted groups made on the new-chat screen and changed from the members screen: the
// page runs its own chat engine over a vesket-core-host (through a stand-in desktop marker); the
// other members are engines under node with their own hosts. A new group is encrypted before it
// opens; adding and removing a person goes through the group's commits, and another member's device
// records them.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import type { Page } from 'playwright-core'
import { TestClient } from '../../../../testserver/src/test-client.ts'
import { waitFor } from '../../../../tests/support/wait.mjs'
import { CoreHost, freshHome } from '../../support/core-host'
import { boundT } from '@/shared/texts/lookup'
import { entriesOf, EngineWorld, type TestDevice } from '../../support/mls-engine'
import { startSocialPages, type SocialPages } from './harness'

let p: SocialPages
let world: EngineWorld
let host: CoreHost
const home = freshHome()
before(async () => {
  p = await startSocialPages()
  world = new EngineWorld(p.h)
  await world.open()
  host = new CoreHost({ PATH: process.env.PATH, HOME: home.home, XDG_DATA_HOME: home.dataHome, ...world.keyring.env })
})
after(async () => {
  await host?.close()
  await world?.close()
  await p?.close()
  home.remove()
})

const state = async (page: Page) =>
  page.evaluate(() => {
    const app = (window as any).__app
    return {
      mlsState: app.mlsState as string,
      chats: app.chats.map((c: { id: string; mls: boolean }) => [c.id, c.mls]) as [string, boolean][],
    }
  })

const until = <T>(what: string, get: () => Promise<T>, ok: (v: T) => boolean): Promise<T> => waitFor(get, what, { until: ok })

test('a group made on the new-chat screen while the engine runs is end-to-end encrypted before it opens', async () => {
  const [ana, bob] = [await world.user('Ana'), await world.user('Bob')]
  const bobDevice = await world.device('bob', bob)
  await world.topUp(bobDevice)
  const session = await p.h.control('POST', 'users', { phone: ana.phone })
  await new TestClient(session.token, { baseUrl: p.h.origin, fetch: p.h.fetch }).addContact(bob.phone)

  const page = await p.open('en', host)
  await page.evaluate(([token, id]) => (window as any).__app.signIn(token, id), [session.token, ana.userId])
  await until(
    'the page engine',
    () => state(page),
    (s) => s.mlsState === 'on',
  )
  await page.evaluate(() => (window as any).__show('new'))
  await page.getByRole('tab', { name: 'New group' }).click()
  await page.getByText(boundT('en')('groupE2eNote'), { exact: true }).waitFor()
  await page.getByLabel('Group name').fill('Sealed team')
  await page.getByTestId(`contact-${bob.userId}`).click()
  await page.getByRole('button', { name: 'Create' }).click()
  await page.waitForFunction(() => (window as any).__router.length > 0)
  const [opened] = await page.evaluate(() => [...(window as any).__router] as string[])
  const chatId = decodeURIComponent(/^replace \/chat\/([^?]+)$/.exec(opened!)?.[1] ?? '')
  assert.ok(chatId, opened)

  // It opens listed as an MLS chat, its group founded with Bob's device in it.
  assert.deepEqual(
    (await state(page)).chats.find(([id]) => id === chatId),
    [chatId, true],
  )
  assert.ok(world.serverEpoch(chatId) >= 1, 'the page committed the group with Bob in it')
  await bobDevice.chats.acceptWelcomes()
  assert.equal(await bobDevice.chats.sync(chatId), 'ready')

  // What the page writes there reaches the server encrypted and Bob's device reads it.
  await page.evaluate((id) => (window as any).__app.sendText(id, 'only for us'), chatId)
  await until(
    'Bob reads it',
    async () => {
      await bobDevice.chats.sync(chatId).catch(() => {})
      return (await bobDevice.chats.history(chatId)).map((e) => (e.kind === 'text' ? e.text : ''))
    },
    (texts) => texts.includes('only for us'),
  )
  const stored = world.messages(chatId).filter((m) => m.kind !== 'mls_commit' && m.kind !== 'mls_migrated')
  assert.deepEqual(
    stored.map((m) => m.kind),
    ['mls'],
  )
  assert.ok(!stored.some((m) => (m.body ?? '').includes('only for us')))
  assert.deepEqual(p.problems, [])
  await page.context().close()
})

test('the owner adds and removes a member of an MLS group from the members screen; the other member records both commits', async () => {
  const [ana, bob, cem] = [await world.user('Ana'), await world.user('Bob'), await world.user('Cem')]
  const bobDevice: TestDevice = await world.device('bob', bob)
  const cemDevice: TestDevice = await world.device('cem', cem)
  const session = await p.h.control('POST', 'users', { phone: ana.phone })
  const api = new TestClient(session.token, { baseUrl: p.h.origin, fetch: p.h.fetch })
  await api.addContact(cem.phone)

  const page = await p.open('en', host)
  await page.evaluate(([token, id]) => (window as any).__app.signIn(token, id), [session.token, ana.userId])
  await until(
    'the page engine',
    () => state(page),
    (s) => s.mlsState === 'on',
  )

  // The group is founded by the page's engine and joined by Bob's.
  const chat = await api.group('Crypt', [bob.userId])
  const sync = () => page.evaluate((id) => (window as any).__app.mls.sync(id), chat.chatId)
  for (let i = 0; i < 6; i++) {
    await sync()
    await world.topUp(bobDevice)
    await bobDevice.chats.sync(chat.chatId).catch(() => {})
    if (bobDevice.chats.status(chat.chatId) === 'ready') break
  }
  assert.equal(bobDevice.chats.status(chat.chatId), 'ready')
  await page.evaluate(() => (window as any).__app.refreshChats())
  await until(
    'the chat listed as MLS',
    () => state(page),
    (s) => s.chats.some(([id, mls]) => id === chat.chatId && mls),
  )
  const commitsOf = async () => (await entriesOf(bobDevice, chat.chatId)).filter((e) => e.kind === 'commit').length
  await bobDevice.chats.sync(chat.chatId)
  const before = await commitsOf()

  // Adding Cem from the panel goes through the engine: one commit brings his device in.
  await world.topUp(cemDevice)
  await page.evaluate((id) => (window as any).__show('members', { chatId: id }), chat.chatId)
  await page.getByText('🔒', { exact: false }).first().waitFor()
  await page.getByTestId('add-members').click()
  await page.getByTestId(`candidate-${cem.userId}`).click()
  await page.getByRole('button', { name: 'Add', exact: true }).click()
  await page.getByTestId(`member-${cem.userId}`).waitFor()
  assert.equal(await page.getByTestId('members-error').count(), 0)
  await until(
    'Cem in the group',
    async () => {
      await cemDevice.chats.acceptWelcomes().catch(() => {})
      await cemDevice.chats.sync(chat.chatId).catch(() => {})
      return cemDevice.chats.status(chat.chatId)
    },
    (s) => s === 'ready',
  )
  await bobDevice.chats.sync(chat.chatId)
  assert.ok((await commitsOf()) > before, 'Bob recorded the commit that added Cem')

  // Removing him: the server's roster and Bob's history follow.
  const added = await commitsOf()
  await page.getByTestId(`member-${cem.userId}`).click()
  await page.getByRole('dialog').getByRole('button', { name: 'Remove' }).click()
  await page.getByTestId(`member-${cem.userId}`).waitFor({ state: 'detached' })
  assert.deepEqual((await api.members(chat.chatId)).map((m) => m.id).sort(), [ana.userId, bob.userId].sort())
  await bobDevice.chats.sync(chat.chatId)
  assert.ok((await commitsOf()) > added, 'Bob recorded the commit that removed Cem')
  assert.deepEqual(p.problems, [])
  await page.context().close()
})
