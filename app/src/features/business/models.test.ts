import assert from 'node:assert/strict'
import { test } from 'node:test'
import type { BusinessSettings, CatalogueItem, ChatShop } from '@/platform/api/contract/shops'
import { cardLine, cardOf, canMarkPaid, groupCallLine, orderActions } from './cards-model'
import { canCount, countProduct, invoiceShop, invoiceToSend, invoiceTotal, newInvoiceDraft, type ShopProduct } from './invoice-model'
import { ChatLabelQueue } from './labels-model'
import { draftTotal, newOrderDraft, orderToSend, stepCount, withItems } from './order-model'
import {
  editHours,
  editSettings,
  newQuickReply,
  quickReplyLabel,
  settingsFailed,
  settingsLoaded,
  settingsLoading,
  settingsToSave,
  withQuickReply,
} from './settings-model'

const item = (id: string, priceIqd: number | null, available = true): CatalogueItem => ({ id, name: `item ${id}`, priceIqd, available })

test('order sheet: orderable items, counts within 0 and 1000, the order sent', () => {
  const catalogue = [item('a', 1500), item('b', null), item('c', 250, false), item('d', 2000)]
  let d = withItems(newOrderDraft('cid-1'), catalogue)
  assert.deepEqual(
    d.items.map((i) => i.id),
    ['a', 'd'],
  )
  assert.deepEqual(orderToSend(d), { kind: 'empty' })

  d = stepCount(d, 'a', -1)
  assert.equal(d.counts.a ?? 0, 0)
  for (let i = 0; i < 1005; i++) d = stepCount(d, 'd', 1)
  assert.equal(d.counts.d, 1000)
  d = stepCount(stepCount(d, 'a', 1), 'a', 1)
  assert.equal(draftTotal(d), 2 * 1500 + 1000 * 2000)

  // Lines in catalogue order, not in the order they were counted; a blank note is left out.
  assert.deepEqual(orderToSend({ ...d, note: '   ' }), {
    kind: 'send',
    body: {
      lines: [
        { itemId: 'a', qty: 2 },
        { itemId: 'd', qty: 1000 },
      ],
      clientId: 'cid-1',
    },
  })
  assert.deepEqual(orderToSend({ ...d, note: ' ring twice ' }), {
    kind: 'send',
    body: {
      lines: [
        { itemId: 'a', qty: 2 },
        { itemId: 'd', qty: 1000 },
      ],
      note: 'ring twice',
      clientId: 'cid-1',
    },
  })
})

test('order sheet: a total that overflows shows no total and is not sent', () => {
  let d = withItems(newOrderDraft('cid'), [item('big', 2 ** 52)])
  d = stepCount(d, 'big', 1)
  assert.equal(draftTotal(d), 2 ** 52)
  d = stepCount(d, 'big', 1)
  assert.equal(draftTotal(d), null)
  assert.deepEqual(orderToSend(d), { kind: 'overflow' })
})

test('invoice sheet: one shop per invoice, unpriced items never counted', () => {
  const p = (orgId: string, id: string, price: number | null): ShopProduct => ({ orgId, item: item(id, price) })
  const a1 = p('shopA', '1', 1000)
  const a2 = p('shopA', '2', null)
  const b1 = p('shopB', '1', 700)
  let d = newInvoiceDraft([a1, a2, b1])
  assert.equal(invoiceToSend(d), null)
  assert.ok(canCount(d, b1))

  d = countProduct(d, a2)
  assert.equal(invoiceShop(d), null, 'an unpriced item is not counted')
  d = countProduct(countProduct(d, a1), a1)
  assert.equal(canCount(d, b1), false)
  d = countProduct(d, b1)
  assert.equal(invoiceTotal(d), 2000, "shop B's item with the same id is not billed under shop A")
  assert.deepEqual(invoiceToSend(d), { orgId: 'shopA', lines: [{ name: 'item 1', qty: 2, priceIqd: 1000 }] })

  const huge = p('shopA', 'h', Number.MAX_SAFE_INTEGER)
  const overflow = countProduct(countProduct(newInvoiceDraft([huge]), huge), huge)
  assert.equal(invoiceToSend(overflow), null)
})

test('chat labels: quick toggles are sent in order and never undo each other', async () => {
  const sent: string[][] = []
  const waiters: { resolve: () => void; reject: (e: unknown) => void }[] = []
  const errors: unknown[] = []
  const q = new ChatLabelQueue(
    ['x'],
    (ids) => {
      sent.push(ids)
      return new Promise<void>((resolve, reject) => waiters.push({ resolve, reject }))
    },
    (e) => errors.push(e),
  )
  const settle = async (ok: boolean) => {
    const w = waiters.shift()!
    if (ok) w.resolve()
    else w.reject(new Error('refused'))
    await new Promise((r) => setImmediate(r))
  }

  q.toggle('a')
  q.toggle('b')
  q.toggle('x')
  assert.deepEqual(q.labels, ['a', 'b'], 'the staff see all three toggles at once')
  assert.deepEqual(sent, [['x', 'a']], 'one change on its way at a time')
  q.sync(['x'])
  assert.deepEqual(q.labels, ['a', 'b'], 'an older server list does not override changes on their way')

  await settle(true)
  assert.deepEqual(sent.at(-1), ['x', 'a', 'b'])
  await settle(false)
  assert.deepEqual(q.labels, ['a'], 'a refused change is dropped, the later one stays')
  assert.deepEqual(sent.at(-1), ['a'], 'the next change is sent from the set the server took')
  await settle(true)
  assert.equal(errors.length, 1)
  assert.deepEqual(q.labels, ['a'])
  assert.equal(q.busy, false)

  q.sync(['a', 'z'])
  assert.deepEqual(q.labels, ['a', 'z'], "the server's list is taken once nothing is on its way")
})

test('business settings cannot be saved before they loaded', () => {
  assert.equal(settingsToSave(settingsLoading), null)
  assert.equal(settingsToSave(editSettings(settingsFailed(new Error('offline')), { address: 'typed' })), null)

  const stored: BusinessSettings = {
    address: 'Karrada',
    mapUrl: 'https://maps.example/x',
    hours: [
      { day: 1, open: '09:00', close: '12:00' },
      { day: 1, open: '16:00', close: '20:00' },
    ],
    away: { mode: 'closed', text: 'Back at 9' },
  }
  let s = settingsLoaded(stored)
  assert.deepEqual(settingsToSave(s), stored, 'an untouched form saves what was loaded')
  s = editSettings(s, { address: '  Mansour  ', mapUrl: '   ', awayText: ' Eid holiday ', awayMode: 'always' })
  s = editHours(s, 1, 'open', '٨:٠٠')
  assert.deepEqual(settingsToSave(s), {
    address: 'Mansour',
    mapUrl: null,
    hours: [
      { day: 1, open: '08:00', close: '12:00' },
      { day: 1, open: '16:00', close: '20:00' },
    ],
    away: { mode: 'always', text: 'Eid holiday' },
  })
})

test('quick replies: sorted by title, labelled with 60 characters of their body', () => {
  const list = withQuickReply(
    [
      { id: '1', title: 'Thanks', body: 'b' },
      { id: '2', title: 'Hours', body: 'b' },
    ].sort((a, b) => a.title.localeCompare(b.title)),
    { id: '3', title: 'Address', body: 'b' },
    'en',
  )
  assert.deepEqual(
    list.map((r) => r.title),
    ['Address', 'Hours', 'Thanks'],
  )
  assert.equal(newQuickReply(' Hi ', '  '), null)
  assert.deepEqual(newQuickReply(' Hi ', ' there '), { title: 'Hi', body: 'there' })
  const body61 = 'ب'.repeat(61)
  assert.equal(quickReplyLabel({ title: 'T', body: body61 }), `T — ${'ب'.repeat(60)}…`)
  assert.equal(quickReplyLabel({ title: 'T', body: body61.slice(1) }), `T — ${body61.slice(1)}`)
})

test('order card buttons by viewer and status', () => {
  const shop: ChatShop = { orgId: 'o', org: 'Shop', customerId: 'cust', labels: [] }
  const CASES: [string, ChatShop | null, string, 'pending' | 'confirmed' | 'completed' | 'cancelled', string[]][] = [
    ['no shop', null, 'cust', 'pending', []],
    ['customer, pending', shop, 'cust', 'pending', ['orderConfirm', 'orderCancel']],
    ['customer, confirmed', shop, 'cust', 'confirmed', ['orderCancel']],
    ['staff, pending', shop, 'staff', 'pending', ['orderCancel']],
    ['staff, confirmed', shop, 'staff', 'confirmed', ['orderComplete', 'orderCancel']],
    ['customer, completed', shop, 'cust', 'completed', []],
    ['staff, cancelled', shop, 'staff', 'cancelled', []],
  ]
  for (const [name, s, user, status, want] of CASES)
    assert.deepEqual(
      orderActions(status, s, user).map((a) => a.label),
      want,
      name,
    )
})

test('structured cards read only well-formed metas', () => {
  const order = {
    orderId: 'o1',
    number: 7,
    org: 'Shop',
    lines: [{ itemId: 'a', name: 'Tea', qty: 2, priceIqd: 1500 }],
    totalIqd: 3000,
    note: '',
    status: 'pending',
  }
  const CASES: [string, string, unknown, string | null][] = [
    ['order', 'order', order, 'order'],
    ['order with an unknown status', 'order', { ...order, status: 'lost' }, null],
    ['order line without a price', 'order', { ...order, lines: [{ itemId: 'a', name: 'Tea', qty: 2, priceIqd: null }] }, null],
    ['invoice', 'invoice', { number: 1, org: 'S', verified: true, lines: [], total: 0, note: null, status: 'paid' }, 'invoice'],
    ['invoice without a total', 'invoice', { number: 1, org: 'S', lines: [], status: 'paid' }, null],
    ['product without a price', 'product', { org: 'S', name: 'Tea', priceIqd: null }, 'product'],
    ['text', 'text', { name: 'x' }, null],
    ['no meta', 'product', null, null],
    ['meta that is a list', 'shop_away', [], null],
  ]
  for (const [name, kind, meta, want] of CASES) assert.equal(cardOf({ kind: kind as never, meta: meta as never })?.kind ?? null, want, name)
  const card = cardOf({ kind: 'order', meta: order })
  assert.equal(card?.kind === 'order' && card.meta.note, null, 'an empty note is no note')
  assert.deepEqual(cardLine({ name: 'Tea', qty: 2, priceIqd: 1500 }), { text: '2× \u2068Tea\u2069', amount: 3000 })
})

test('invoice and group-call cards', () => {
  assert.equal(canMarkPaid({ senderId: 'me' }, 'unpaid', 'me'), true)
  assert.equal(canMarkPaid({ senderId: 'me' }, 'paid', 'me'), false)
  assert.equal(canMarkPaid({ senderId: 'other' }, 'unpaid', 'me'), false)
  assert.equal(canMarkPaid({ senderId: null }, 'unpaid', 'me'), false)
  assert.deepEqual(groupCallLine({ state: 'live' }, { senderId: 'me', senderName: 'Me' }, 'me'), { live: true, byMe: true, name: 'Me' })
  assert.deepEqual(groupCallLine({ state: 'ended', durationSec: 75 }, { senderId: 'x', senderName: 'X' }, 'me'), {
    live: false,
    durationMs: 75_000,
  })
  assert.deepEqual(groupCallLine({ state: 'ended' }, { senderId: 'x', senderName: 'X' }, 'me'), { live: false, durationMs: 0 })
})
