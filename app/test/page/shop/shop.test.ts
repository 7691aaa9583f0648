// Shops and bots in Chromium against the test server, each person on a page of their own: a customer
// orders from a shop in its shop chat and confirms, the staff label the chat, complete the order and
// invoice the customer in their direct chat, and the customer sees the invoice turn paid; a bot
// answers a command picked from the command menu and its inline buttons. Set SHOP_SHOTS to a folder
// to keep screenshots of the cards, bars and sheets in Arabic and English.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import type { Page } from 'playwright-core'
import { boundT } from '@/shared/texts'
import { fmtDuration } from '@/platform/ui/format'
import { waitFor } from '../../../../tests/support/wait.mjs'
import { openChat, openStage, type Stage, type User } from '../chat/screen-harness'

type Person = { page: Page; user: User; problems: string[] }
let stage: Stage
const people: Person[] = []
const shots = process.env.SHOP_SHOTS ?? ''
const en = boundT('en')
const ar = boundT('ar')

before(async () => {
  stage = await openStage('../shop/shop-page.tsx')
})
after(async () => {
  assert.deepEqual(
    people.flatMap((p) => p.problems),
    [],
    'no page errors',
  )
  await stage?.close()
})

async function person(name: string, lang: 'ar' | 'en'): Promise<Person> {
  const p = await stage.signedIn(name, { lang })
  people.push(p)
  return p
}

const setLang = async (page: Page, lang: string) => {
  await page.evaluate((l) => (window as any).__app.setLang(l), lang)
  await page.waitForFunction((l) => document.documentElement.lang === l, lang)
}

/** Screenshots the page in English and in Arabic (when SHOP_SHOTS names a folder), then goes back to `back`. */
async function shot(page: Page, name: string, back: 'ar' | 'en') {
  if (!shots) return
  mkdirSync(shots, { recursive: true })
  for (const lang of ['en', 'ar']) {
    await setLang(page, lang)
    await page.screenshot({ path: path.join(shots, `${name}-${lang}.png`) })
  }
  await setLang(page, back)
}

// The whole status line, never a part of it: "Paid" is a part of "Not paid yet".
const status = (page: Page, card: string, text: string) =>
  page.getByTestId(card).last().getByTestId('card-status').getByText(text, { exact: true })

test('a customer orders from a shop; the staff label, complete and invoice it; the invoice turns paid', async () => {
  const owner = await person('Omar', 'en')
  const customer = await person('Cara', 'ar')
  const shop = await stage.h.control('POST', 'shops', {
    name: 'Tea House',
    ownerId: owner.user.userId,
    verified: true,
    catalogue: [
      { name: 'Tea', priceIqd: 1500 },
      { name: 'Cake', priceIqd: 2250 },
      { name: 'Gone', priceIqd: 10, available: false },
      { name: 'Ask', priceIqd: null },
    ],
    labels: [
      { name: 'vip', color: 'purple' },
      { name: 'new', color: 'green' },
    ],
    quickReplies: [{ title: 'Hi', body: 'Welcome to Tea House! What would you like today?' }],
  })
  const { chatId } = await stage.h.control('POST', 'shop-chats', { orgId: shop.orgId, customerId: customer.user.userId })

  // The customer's order: only available items with a price are offered; the total follows the counts.
  const c = customer.page
  await openChat(c, chatId)
  await c.getByTestId('shop-new-order').click()
  await c.getByTestId('order-item-Tea').waitFor()
  assert.deepEqual(await c.locator('[data-testid^="order-item-"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-testid'))), [
    'order-item-Tea',
    'order-item-Cake',
  ])
  const tea = c.getByTestId('order-item-Tea')
  await tea.getByTestId('order-plus').click()
  await tea.getByTestId('order-plus').click()
  await c.getByTestId('order-item-Cake').getByTestId('order-plus').click()
  await c.getByTestId('order-note').fill('بدون سكر')
  await c.getByText('5,250', { exact: false }).waitFor()
  await shot(c, 'order-sheet', 'ar')
  await c.getByTestId('order-send').click()
  await c.getByTestId('order-items').waitFor({ state: 'detached' })
  await status(c, 'card-order', ar('orderPending')).waitFor()
  const customerCard = c.getByTestId('card-order').last()
  assert.ok(await customerCard.getByTestId('card-order-confirmed').isVisible())
  assert.ok(await customerCard.getByTestId('card-order-cancelled').isVisible())
  const orders = stage.h.server.store.chats.get(chatId)!.messages.filter((m) => m.kind === 'order')
  assert.equal(orders.length, 1)
  assert.deepEqual(orders[0]!.meta!.lines, [
    { itemId: shop.items[0].id, name: 'Tea', qty: 2, priceIqd: 1500 },
    { itemId: shop.items[1].id, name: 'Cake', qty: 1, priceIqd: 2250 },
  ])
  assert.equal(orders[0]!.meta!.note, 'بدون سكر')

  // The staff see the pending order with only a cancel button; two quick label toggles both stay.
  const o = owner.page
  await openChat(o, chatId)
  const ownerCard = o.getByTestId('card-order').last()
  await ownerCard.waitFor()
  assert.equal(await ownerCard.getByRole('button').count(), 1)
  assert.ok(await ownerCard.getByTestId('card-order-cancelled').isVisible())
  await o.getByTestId('shop-labels').click()
  await o.getByTestId('toggle-label-vip').click()
  await o.getByTestId('toggle-label-new').click()
  await o.getByText('✔ new', { exact: true }).waitFor()
  assert.ok(await o.getByText('✔ vip', { exact: true }).isVisible(), 'the first toggle was not undone on the screen')
  await waitFor(() => stage.h.server.store.chats.get(chatId)!.shop!.labels.length === 2, 'both labels stored', 20_000)
  assert.deepEqual(new Set(stage.h.server.store.chats.get(chatId)!.shop!.labels), new Set(shop.labels.map((l: { id: string }) => l.id)))
  await shot(o, 'labels-sheet', 'en')
  await o.getByTestId('sheet-cancel').click()
  await o.getByTestId('chat-labels').getByText('vip').waitFor()
  await o.getByTestId('shop-quick-replies').click()
  await o.getByText(/^Hi — Welcome/).click()
  assert.equal(await o.getByTestId('composer-input').inputValue(), 'Welcome to Tea House! What would you like today?')
  await o.getByTestId('composer-input').fill('')

  // The customer confirms; the staff see it move on and complete it.
  await customerCard.getByTestId('card-order-confirmed').click()
  await status(c, 'card-order', ar('orderConfirmed')).waitFor()
  await status(o, 'card-order', en('orderConfirmed')).waitFor()
  await ownerCard.getByTestId('card-order-completed').click()
  await status(o, 'card-order', en('orderCompleted')).waitFor()
  await status(c, 'card-order', ar('orderCompleted')).waitFor()
  assert.equal(await customerCard.getByRole('button').count(), 0, 'a completed order has no buttons')
  await shot(o, 'shop-chat-staff', 'en')
  await shot(c, 'shop-chat-customer', 'ar')

  // The invoice, in the owner's direct chat with the customer: only one shop's priced products.
  const direct = (await owner.user.api.direct(customer.user.userId)).id
  await openChat(o, direct)
  await o.getByTestId('chat-menu').click()
  await o.getByTestId('menu-sendProduct').click()
  await o.getByTestId('product-Ask').waitFor()
  await shot(o, 'product-sheet', 'en')
  await o.getByTestId('product-Cake').click()
  await o.getByTestId('card-product').waitFor()
  await o.getByTestId('chat-menu').click()
  await o.getByTestId('menu-sendInvoice').click()
  await o.getByTestId('invoice-item-Tea').waitFor()
  assert.equal(await o.getByTestId('invoice-item-Ask').count(), 0, 'an item without a price is not offered')
  await o.getByTestId('invoice-item-Tea').click()
  await o.getByTestId('invoice-item-Tea').click()
  await o.getByText('✔ 2× \u2068Tea\u2069', { exact: false }).waitFor()
  await o.getByText(`🧾 ${en('send')} · ${en('total')} 3,000 IQD`).waitFor()
  await shot(o, 'invoice-sheet', 'en')
  await o.getByTestId('invoice-send').click()
  const invoice = o.getByTestId('card-invoice')
  await invoice.waitFor()
  await status(o, 'card-invoice', en('invStatusUnpaid')).waitFor()

  await openChat(c, direct)
  await status(c, 'card-invoice', ar('invStatusUnpaid')).waitFor()
  assert.equal(await c.getByTestId('card-mark-paid').count(), 0, 'only the sender marks an invoice paid')

  // A refused change shows its text under the card and changes nothing.
  await stage.h.control('POST', 'net/rules', {
    action: 'fail',
    method: 'POST',
    path: '/chats/*/invoices/*/status',
    status: 409,
    body: { error: 'bad_order_status' },
    count: 1,
  })
  await invoice.getByTestId('card-mark-paid').click()
  assert.equal(await invoice.getByTestId('card-error').innerText(), en('orderChanged'))
  assert.ok(await invoice.getByTestId('card-mark-paid').isVisible())
  await shot(o, 'invoice-error', 'en')

  // Marked paid: the sender's page reads the chat's messages again, and both cards say paid.
  await stage.h.clearLog()
  await invoice.getByTestId('card-mark-paid').click()
  await status(o, 'card-invoice', en('invStatusPaid')).waitFor()
  assert.equal(await invoice.getByTestId('card-error').count(), 0)
  assert.equal(await invoice.getByTestId('card-mark-paid').count(), 0)
  await waitFor(async () => {
    const log = await stage.h.log()
    const paid = log.findIndex((e) => e.method === 'POST' && e.path.endsWith('/status'))
    return paid >= 0 && log.slice(paid + 1).some((e) => e.method === 'GET' && e.path === `/chats/${direct}/messages`)
  }, 'the messages read again after marking paid')
  await status(c, 'card-invoice', ar('invStatusPaid')).waitFor()
  await shot(c, 'invoice-paid', 'ar')
})

test('a bot answers a command from the command menu and its inline buttons', async () => {
  const user = await person('Bea', 'ar')
  const { botId } = await stage.h.control('POST', 'scripted-bots', { handle: 'cafe_bot', name: 'Cafe Bot' })
  const chatId = (await user.user.api.direct(botId)).id
  const p = user.page
  await openChat(p, chatId)

  // The menu lists the bot's commands as they are typed, in the reader's language.
  const input = p.getByTestId('composer-input')
  await input.fill('/')
  const menu = p.getByTestId('command-list')
  await menu.waitFor()
  assert.equal(await menu.getByRole('button').count(), 3)
  await shot(p, 'command-menu', 'ar')
  await input.fill('/me')
  await p.getByTestId('command-help').waitFor({ state: 'detached' })
  await menu.getByText('قائمة اليوم مع الأزرار').waitFor()
  await p.getByTestId('command-menu').click()
  assert.equal(await input.inputValue(), '/menu ')
  await input.press('Enter')
  const keyboard = p.getByTestId('bot-keyboard')
  await keyboard.waitFor({ timeout: 20_000 })
  await shot(p, 'bot-keyboard', 'ar')

  // A callback button: disabled while it waits, then the bot's answer as a toast.
  await keyboard.getByText('☕ Tea').click()
  await p.getByTestId('toast').getByText('اخترت الشاي ☕').waitFor()
  await waitFor(
    async () => (await keyboard.getByTestId('bot-button-0-1').getAttribute('aria-disabled')) !== 'true',
    'buttons enabled again',
  )

  // An answer that asks for an alert opens a sheet; a link button opens the link sheet.
  await keyboard.getByText('❗ Alert').click()
  await p.getByRole('dialog', { name: 'هذا تنبيه من البوت.' }).waitFor()
  await shot(p, 'bot-alert', 'ar')
  await p.getByTestId('sheet-cancel').click()
  await keyboard.getByRole('link').click()
  await p.getByRole('dialog', { name: 'example.com' }).getByTestId('bot-open-link').waitFor()
  await shot(p, 'bot-link', 'ar')
  await p.getByTestId('sheet-cancel').click()
})

const show = (page: Page, name: string, props: Record<string, string> = {}) =>
  page.evaluate(([n, pr]) => (window as any).__show(n, pr), [name, props] as const)
const routed = (page: Page) => page.evaluate(() => [...(window as any).__router] as string[])

test('bots: a handle that is no bot handle is refused here; a new bot shows its token once; re-token, find, delete', async () => {
  const dev = await person('Dana', 'en')
  const p = dev.page
  await show(p, 'bots')
  await p.getByText(en('noBots')).waitFor()

  await stage.h.clearLog()
  await p.getByTestId('bot-handle').fill('weather')
  await p.getByTestId('create-bot').click()
  assert.equal(await p.getByTestId('bots-banner').innerText(), en('badBotHandle'))
  await p.getByTestId('bot-handle').fill('@Weather_Bot')
  await p.getByTestId('create-bot').click()
  await p.getByTestId('token-box').waitFor()
  const posts = (await stage.h.log()).filter((e) => e.method === 'POST' && e.path === '/bots')
  assert.equal(posts.length, 1, 'the refused handle was never sent')
  const bot = [...stage.h.server.store.social.bots.values()].find((b) => b.handle === 'weather_bot')!
  assert.equal(bot.name, 'weather_bot', 'a blank name is the handle')
  assert.match(await p.getByTestId('bot-token').innerText(), new RegExp(`^${bot.id}:`))
  assert.ok((await p.getByTestId('bot-signing-secret').innerText()).length >= 40)
  assert.equal(await p.getByTestId('bot-handle').inputValue(), '')
  await p.getByTestId('bot-weather_bot').waitFor()

  // What the bot's program left behind shows once the list is read again (after a switch).
  await stage.h.control('POST', 'bot-state', { botId: bot.id, pending: 3, webhookLastError: 'connection refused' })
  await p.getByTestId('privacy-weather_bot').click()
  await p.getByTestId('bot-line-botWebhookFailing').waitFor()
  assert.equal(await p.getByTestId('bot-line-botWaiting').innerText(), en('botWaiting', { n: 3 }))
  assert.equal((await stage.h.control('POST', 'bot-state', { botId: bot.id })).groupPrivacy, false)
  await shot(p, 'bots', 'en')

  // A new token replaces the box's token, without a signing secret.
  const first = await p.getByTestId('bot-token').innerText()
  await p.getByTestId('token-weather_bot').click()
  await p.getByTestId('confirm-new-token').click()
  await waitFor(async () => (await p.getByTestId('bot-token').innerText()) !== first, 'a new token shown')
  assert.equal(await p.getByTestId('bot-signing-secret').count(), 0)

  // Any bot, found by its handle as typed: its direct chat opens.
  await stage.h.control('POST', 'scripted-bots', { handle: 'news_bot', name: 'News' })
  await p.getByTestId('find-bot').fill(' @News_Bot ')
  await p.getByTestId('find-bot-open').click()
  await waitFor(async () => (await routed(p)).some((r) => r.startsWith('push /chat/')), 'the bot chat opened')
  const chatId = decodeURIComponent((await routed(p)).find((r) => r.startsWith('push /chat/'))!.slice('push /chat/'.length))
  assert.ok(
    await p.evaluate((id) => (window as any).__app.chats.some((c: { id: string }) => c.id === id), chatId),
    'the chat list was read again',
  )

  await p.getByTestId('delete-weather_bot').click()
  await p.getByTestId('confirm-delete-bot').click()
  await p.getByText(en('noBots')).waitFor()
  assert.equal(stage.h.server.store.social.bots.has(bot.id), false)
})

test('shop settings: a failed load offers retry and nothing to save; hours, away answer, quick replies and labels', async () => {
  const owner = await person('Olga', 'en')
  const shop = await stage.h.control('POST', 'shops', {
    name: 'Book Corner',
    ownerId: owner.user.userId,
    business: {
      address: 'Mutanabbi Street',
      hours: [
        { day: 1, open: '09:00', close: '12:00' },
        { day: 1, open: '16:00', close: '20:00' },
      ],
    },
  })
  const p = owner.page
  await stage.h.clearLog()
  await stage.h.control('POST', 'net/rules', { action: 'fail', method: 'GET', path: '/orgs/*/business', status: 500, count: 1 })
  await show(p, 'business', { orgId: shop.orgId })
  await p.getByTestId('settings-failed').waitFor()
  assert.equal(await p.getByTestId('settings-save').count(), 0, 'nothing to save before the settings loaded')
  await shot(p, 'business-failed', 'en')
  await p.getByTestId('settings-retry').click()
  await p.getByTestId('settings-form').waitFor()
  assert.equal(await p.getByTestId('shop-address').inputValue(), 'Mutanabbi Street')
  assert.equal(await p.getByTestId('hours-1-open').inputValue(), '09:00')
  await shot(p, 'business-form', 'en')

  // Monday's first range edited in Arabic-Indic digits keeps its second range; the away answer is on.
  await p.getByTestId('hours-1-open').fill('٩:٣٠')
  await p.getByTestId('hours-3-open').fill('10:00')
  await p.getByTestId('hours-3-close').fill('14:00')
  await p.getByTestId('away-always').click()
  await p.getByTestId('away-text').fill('Closed for the holiday, back on Sunday.')
  await p.getByTestId('settings-save').click()
  await p.getByTestId('business-banner').getByText(en('saved')).waitFor()
  assert.equal((await stage.h.log()).filter((e) => e.method === 'PUT').length, 1)
  const stored = await owner.user.api.call('GET', `/orgs/${shop.orgId}/business`)
  assert.deepEqual(stored.hours, [
    { day: 1, open: '09:30', close: '12:00' },
    { day: 1, open: '16:00', close: '20:00' },
    { day: 3, open: '10:00', close: '14:00' },
  ])
  assert.deepEqual(stored.away, { mode: 'always', text: 'Closed for the holiday, back on Sunday.' })

  await p.getByTestId('reply-title').fill('Hours')
  await p.getByTestId('reply-body').fill('We open at 9:30.')
  await p.getByTestId('add-reply').click()
  await p.getByTestId('reply-Hours').waitFor()
  await p.getByTestId('label-name').fill('wholesale')
  await p.getByTestId('label-color-blue').click()
  await p.getByTestId('add-label').click()
  await p.getByTestId('label-wholesale').waitFor()
  assert.equal(await p.getByTestId('label-name').inputValue(), '')
  await shot(p, 'business', 'en')

  // The shop is away: a customer who writes gets the away answer, drawn as its card.
  const customer = await person('Kawa', 'ar')
  const { chatId } = await stage.h.control('POST', 'shop-chats', { orgId: shop.orgId, customerId: customer.user.userId })
  await openChat(customer.page, chatId)
  await customer.page.getByTestId('composer-input').fill('مرحبا')
  await customer.page.getByTestId('composer-input').press('Enter')
  const away = customer.page.getByTestId('card-shop_away')
  await away.waitFor({ timeout: 20_000 })
  assert.equal(await away.innerText(), `🌙 ${ar('awayAuto')} · \u2068Book Corner\u2069`)
  await shot(customer.page, 'shop-away', 'ar')
})

test('group-call lines: who started a running call with a join button, how long an ended one lasted', async () => {
  const a = await person('Lana', 'en')
  const b = await stage.h.user('Rami')
  const { store } = stage.h.server
  const chat = store.newChat('group', 'Team', a.user.userId, [b.userId])
  const rami = store.users.get(b.userId)!
  const ended = store.addMessage(chat, rami, {
    clientId: 'call-1',
    kind: 'group_call',
    body: '',
    meta: { state: 'ended', callId: 'c1', durationSec: 75 },
  }).message
  const live = store.addMessage(chat, rami, {
    clientId: 'call-2',
    kind: 'group_call',
    body: '',
    meta: { state: 'live', callId: 'c2' },
  }).message
  await openChat(a.page, chat.id)
  const card = (m: { id: string }) => a.page.getByTestId(`row-${m.id}`).getByTestId('card-group_call')
  await card(live).waitFor()
  assert.equal(await card(ended).innerText(), `📞 ${en('callEndedAfter', { d: fmtDuration(75_000) })}`)
  assert.match(await card(live).innerText(), new RegExp(`^📞 ${en('callStartedBy', { name: '\u2068Rami\u2069' })}`))
  await shot(a.page, 'group-call', 'en')
  await card(live).getByTestId('card-call-join').click()
  assert.ok((await routed(a.page)).includes(`push /call/${encodeURIComponent(chat.id)}`))
})
