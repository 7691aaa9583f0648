// Shops: business settings, quick replies and labels, the customer's shop chat, orders with their
// status moves, product cards and invoices, and the away answer; driven through the page's API client.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import type { ChatSummary } from '../../app/src/platform/api/contract/chats.ts'
import type { Message } from '../../app/src/platform/api/contract/messages.ts'
import type { BusinessSettings } from '../../app/src/platform/api/contract/shops.ts'
import { apiPerson, harnessForFile, refused, type ApiPerson as Person } from './api-harness.ts'
import { listen } from './frames.ts'

const h = harnessForFile()
const person = (name: string) => apiPerson(h, name)

/** A shop with an owner, one staff member, a catalogue and two labels, and a customer. */
async function shop(business: Partial<BusinessSettings> = {}) {
  const owner = await person('Owner')
  const clerk = await person('Clerk')
  const customer = await person('Customer')
  const made = await h.control('POST', 'shops', {
    name: 'Tea House',
    ownerId: owner.id,
    staff: [{ userId: clerk.id, role: 'staff' }],
    catalogue: [
      { name: 'Tea', priceIqd: 1500 },
      { name: 'Cake', priceIqd: 4000 },
      { name: 'Ask me', priceIqd: null },
      { name: 'Gone', priceIqd: 100, available: false },
    ],
    labels: [
      { name: 'new', color: 'green' },
      { name: 'vip', color: 'purple' },
    ],
    business,
  })
  const [tea, cake, ask, gone] = made.items as { id: string }[]
  return {
    owner,
    clerk,
    customer,
    orgId: made.orgId as string,
    labels: (made.labels as { id: string }[]).map((l) => l.id),
    tea: tea!.id,
    cake: cake!.id,
    ask: ask!.id,
    gone: gone!.id,
  }
}

describe('business settings', () => {
  test('managers save them, everyone reads them, refusals change nothing', async () => {
    const s = await shop()
    const settings: BusinessSettings = {
      address: 'Karrada',
      mapUrl: 'https://maps.example/x',
      hours: [
        { day: 0, open: '09:00', close: '17:00' },
        { day: 0, open: '18:00', close: '24:00' },
      ],
      away: { mode: 'closed', text: 'Back at nine' },
    }
    assert.deepEqual(await s.owner.api.call('PUT', `/orgs/${s.orgId}/business`, { ...settings, address: '  Karrada ' }), settings)
    assert.deepEqual(await s.customer.api.call('GET', `/orgs/${s.orgId}/business`), settings)

    const CASES: [string, Partial<BusinessSettings> | Record<string, unknown>, number, string][] = [
      ['javascript map link', { mapUrl: 'javascript://x/%0aalert(1)' }, 400, 'bad_map_url'],
      ['opening at 24:00', { hours: [{ day: 1, open: '24:00', close: '24:00' }] }, 400, 'bad_hours'],
      ['closing before opening', { hours: [{ day: 1, open: '10:00', close: '09:00' }] }, 400, 'bad_hours'],
      ['one hour digit', { hours: [{ day: 1, open: '9:00', close: '17:00' }] }, 400, 'bad_hours'],
      ['day 7', { hours: [{ day: 7, open: '09:00', close: '17:00' }] }, 400, 'bad_hours'],
      ['22 ranges', { hours: Array.from({ length: 22 }, () => ({ day: 1, open: '09:00', close: '10:00' })) }, 400, 'bad_hours'],
      ['away without text', { away: { mode: 'always', text: '  ' } }, 400, 'away_text_required'],
    ]
    for (const [name, change, status, code] of CASES) {
      await refused(s.owner.api.call('PUT', `/orgs/${s.orgId}/business`, { ...settings, ...change }), status, code, name)
    }
    await refused(s.clerk.api.call('PUT', `/orgs/${s.orgId}/business`, settings), 403, 'forbidden', 'staff are not managers')
    assert.deepEqual(await s.owner.api.call('GET', `/orgs/${s.orgId}/business`), settings)
    assert.deepEqual(await s.owner.api.call('GET', `/orgs/${s.orgId}`), {
      id: s.orgId,
      kind: 'business',
      name: 'Tea House',
      city: '',
      description: '',
      memberCount: 2,
      myRole: 'owner',
      verifyStatus: 'none',
      announceChatId: null,
    })
    assert.deepEqual(
      (await s.clerk.api.call('GET', '/orgs/mine')).map((o: { id: string; myRole: string }) => [o.id, o.myRole]),
      [[s.orgId, 'staff']],
    )
  })

  test('quick replies and labels: staff only, unique, limited', async () => {
    const s = await shop()
    const path = `/orgs/${s.orgId}/quick-replies`
    const first = await s.clerk.api.call('POST', path, { title: ' Hours ', body: ' 9 to 5 ' })
    assert.deepEqual([first.title, first.body], ['Hours', '9 to 5'])
    await refused(s.clerk.api.call('POST', path, { title: 'hours', body: 'x' }), 409, 'title_taken')
    await refused(s.customer.api.call('GET', path), 403, 'staff_only')
    for (let i = 1; i < 50; i++) await s.clerk.api.call('POST', path, { title: `t${i}`, body: 'b' })
    await refused(s.clerk.api.call('POST', path, { title: 'one more', body: 'b' }), 409, 'too_many_quick_replies')
    await s.owner.api.call('DELETE', `${path}/${first.id}`)
    assert.equal((await s.owner.api.call('GET', path)).length, 49)

    const labels = `/orgs/${s.orgId}/labels`
    await refused(s.clerk.api.call('POST', labels, { name: 'NEW', color: 'red' }), 409, 'label_taken')
    await refused(s.clerk.api.call('POST', labels, { name: 'other', color: 'pink' }), 400, 'bad_request')
    for (let i = 2; i < 20; i++) await s.clerk.api.call('POST', labels, { name: `l${i}`, color: 'grey' })
    await refused(s.clerk.api.call('POST', labels, { name: 'l20', color: 'grey' }), 409, 'too_many_labels')
  })
})

describe('shop chats', () => {
  test("the customer opens one chat with the staff; labels are the staff's alone", async () => {
    const s = await shop()
    const { chatId } = await s.customer.api.call('POST', `/orgs/${s.orgId}/shop-chat`)
    assert.equal((await s.customer.api.call('POST', `/orgs/${s.orgId}/shop-chat`)).chatId, chatId, 'the same chat again')
    await refused(s.clerk.api.call('POST', `/orgs/${s.orgId}/shop-chat`), 409, 'own_business')

    const [newLabel, vip] = s.labels as [string, string]
    await s.clerk.api.call('PUT', `/chats/${chatId}/labels`, { labelIds: [vip, newLabel, vip] })
    const summary = async (p: Person) => ((await p.api.chats()) as ChatSummary[]).find((c) => c.id === chatId)!
    assert.deepEqual((await summary(s.owner)).shop, {
      orgId: s.orgId,
      org: 'Tea House',
      customerId: s.customer.id,
      labels: [vip, newLabel],
    })
    assert.deepEqual((await summary(s.customer)).shop?.labels, [], 'the customer is not told the labels')
    await refused(s.customer.api.call('PUT', `/chats/${chatId}/labels`, { labelIds: [] }), 403, 'staff_only')
    await refused(s.clerk.api.call('PUT', `/chats/${chatId}/labels`, { labelIds: ['nope'] }), 400, 'bad_request')
    await s.owner.api.call('DELETE', `/orgs/${s.orgId}/labels/${vip}`)
    assert.deepEqual((await summary(s.clerk)).shop?.labels, [newLabel], 'a deleted label leaves the chats')
  })

  test("orders: the catalogue's prices, one order per client id, status moves by side", async () => {
    const s = await shop()
    const { chatId } = await s.customer.api.call('POST', `/orgs/${s.orgId}/shop-chat`)
    const staffSocket = await listen(h, s.clerk.token)
    const orders = `/chats/${chatId}/orders`
    await refused(s.customer.api.call('POST', orders, { lines: [{ itemId: s.gone, qty: 1 }], clientId: 'c0' }), 409, 'item_unavailable')
    await refused(s.customer.api.call('POST', orders, { lines: [{ itemId: s.ask, qty: 1 }], clientId: 'c0' }), 409, 'item_needs_price')
    await refused(s.customer.api.call('POST', orders, { lines: [{ itemId: s.tea, qty: 1001 }], clientId: 'c0' }), 400, 'bad_request')

    const body = {
      lines: [
        { itemId: s.cake, qty: 1 },
        { itemId: s.tea, qty: 2 },
      ],
      note: '  no sugar ',
      clientId: 'c1',
    }
    const order: Message = await s.customer.api.call('POST', orders, body)
    assert.equal(order.kind, 'order')
    assert.equal(order.body, '1× Cake, 2× Tea', 'the chat list shows the lines, not an empty text')
    assert.deepEqual(order.meta, {
      orderId: order.meta!.orderId,
      number: 1,
      org: 'Tea House',
      lines: [
        { itemId: s.cake, name: 'Cake', qty: 1, priceIqd: 4000 },
        { itemId: s.tea, name: 'Tea', qty: 2, priceIqd: 1500 },
      ],
      totalIqd: 7000,
      note: 'no sugar',
      status: 'pending',
    })
    assert.equal((await s.customer.api.call('POST', orders, body)).id, order.id, 'a repeated send is the same order')
    assert.equal((await s.customer.api.call('POST', orders, { ...body, clientId: 'c2' })).meta.number, 2, 'the repeat used up no number')
    await staffSocket.until((f) => f.type === 'message' && f.message.id === order.id)

    const status = (p: Person, to: string) => p.api.call('POST', `${orders}/${order.meta!.orderId}/status`, { status: to })
    await refused(status(s.clerk, 'confirmed'), 403, 'forbidden', 'the staff do not confirm for the customer')
    await refused(status(s.clerk, 'completed'), 409, 'bad_order_status', 'a pending order is not completed')
    assert.equal((await status(s.customer, 'confirmed')).meta.status, 'confirmed')
    await refused(status(s.customer, 'confirmed'), 409, 'bad_order_status')
    await refused(status(s.customer, 'completed'), 403, 'staff_only')
    assert.equal((await status(s.clerk, 'completed')).meta.status, 'completed')
    await refused(status(s.customer, 'cancelled'), 409, 'bad_order_status', 'a completed order stays')
    const update = await staffSocket.until((f) => f.type === 'message_update' && f.message.meta?.status === 'completed')
    assert.equal(update.type === 'message_update' && update.message.id, order.id)
    staffSocket.ws.close()
  })

  test('a shop that is away answers its customer once an hour, not its staff', async () => {
    const s = await shop({ away: { mode: 'always', text: 'On holiday until Sunday' } })
    const { chatId } = await s.customer.api.call('POST', `/orgs/${s.orgId}/shop-chat`)
    await s.customer.api.send(chatId, 'hello?', 'm1')
    await s.customer.api.send(chatId, 'anyone?', 'm2')
    await s.clerk.api.send(chatId, 'we are closed', 'm3')
    const list: Message[] = await s.customer.api.messages(chatId)
    assert.deepEqual(
      list.map((m) => [m.kind, m.body]),
      [
        ['text', 'hello?'],
        ['shop_away', 'On holiday until Sunday'],
        ['text', 'anyone?'],
        ['text', 'we are closed'],
      ],
    )
    assert.deepEqual([list[1]!.senderId, list[1]!.meta], [s.owner.id, { org: 'Tea House' }])
    await h.control('POST', 'clock', { advanceMs: 3_600_000 })
    await s.customer.api.send(chatId, 'still there?', 'm4')
    assert.equal((await s.customer.api.messages(chatId)).at(-1)?.kind, 'shop_away')
  })
})

describe('products and invoices', () => {
  test('staff send them in direct chats; only the sender marks an invoice paid, once', async () => {
    const s = await shop()
    const chat = await s.clerk.api.direct(s.customer.id)
    const product: Message = await s.clerk.api.call('POST', `/chats/${chat.id}/product`, { itemId: s.ask })
    assert.deepEqual(
      [product.kind, product.meta?.name, product.meta?.priceIqd, product.meta?.org],
      ['product', 'Ask me', null, 'Tea House'],
    )
    await refused(s.customer.api.call('POST', `/chats/${chat.id}/product`, { itemId: s.tea }), 404, 'not_found')

    const lines = [{ name: 'Tea', qty: 3, priceIqd: 1500 }]
    const invoice: Message = await s.clerk.api.call('POST', `/chats/${chat.id}/invoice`, { orgId: s.orgId, lines })
    assert.deepEqual([invoice.meta?.total, invoice.meta?.status, invoice.meta?.number, invoice.body], [4500, 'unpaid', 1, '3× Tea'])
    await refused(
      s.clerk.api.call('POST', `/chats/${chat.id}/invoice`, { orgId: s.orgId, lines: [{ name: 'x', qty: 1, priceIqd: null }] }),
      400,
      'item_needs_price',
    )
    await refused(
      s.clerk.api.call('POST', `/chats/${chat.id}/invoice`, {
        orgId: s.orgId,
        lines: [{ name: 'x', qty: 2, priceIqd: Number.MAX_SAFE_INTEGER }],
      }),
      400,
      'total_too_large',
    )
    await refused(s.customer.api.call('POST', `/chats/${chat.id}/invoice`, { orgId: s.orgId, lines }), 403, 'staff_only')

    const paid = (p: Person) => p.api.call('POST', `/chats/${chat.id}/invoices/${invoice.id}/status`, { status: 'paid' })
    await refused(paid(s.customer), 403, 'forbidden')
    assert.equal((await paid(s.clerk)).meta.status, 'paid')
    await refused(paid(s.clerk), 409, 'bad_order_status')

    const group = await s.clerk.api.group('Team', [s.customer.id])
    await refused(s.clerk.api.call('POST', `/chats/${group.chatId}/product`, { itemId: s.tea }), 409, 'not_allowed')
  })
})
