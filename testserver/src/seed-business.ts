// The demo account's shops and bot: a shop of its own with a customer's chat holding an order, a
// coffee shop it can order from, and a scripted bot to try commands and buttons with. Their chats
// are older than the demo's other chats, so the chat list starts as it did before.
import type { Message } from '../../app/src/platform/api/contract/messages.ts'
import { addBot, botChat, MENU_BUTTONS } from './routes/bots.ts'
import { addShop, shopChat } from './routes/business/shops.ts'
import { linesText } from './routes/business/orders.ts'
import type { Chat, Store, User } from './store.ts'

const MINUTE = 60_000

function at(store: Store, chat: Chat, message: Message, minutesAgo: number): void {
  message.createdAt = new Date(store.now() - minutesAgo * MINUTE).toISOString()
  chat.createdAt = Math.min(chat.createdAt, store.now() - (minutesAgo + 1) * MINUTE)
}

const WEEKDAYS = [0, 1, 2, 3, 4]

export function seedDemoShops(
  store: Store,
  people: { me: User; layla: User; karwan: User },
): { shopId: string; coffeeId: string; botId: string; chats: Chat[] } {
  const { me, layla, karwan } = people

  const books = addShop(store, {
    name: 'مكتبة ديمو',
    ownerId: me.id,
    city: 'بغداد',
    description: 'كتب وقرطاسية',
    catalogue: [
      { name: 'دفتر ملاحظات', priceIqd: 3500 },
      { name: 'قلم حبر', priceIqd: 1250 },
      { name: 'رواية: الأيام', priceIqd: 12000 },
      { name: 'خريطة بغداد القديمة', priceIqd: null },
      { name: 'تقويم ٢٠٢٥', priceIqd: 5000, available: false },
    ],
    business: {
      address: 'شارع المتنبي، بغداد',
      mapUrl: 'https://www.openstreetmap.org/#map=17/33.3406/44.3898',
      hours: [...WEEKDAYS.map((day) => ({ day, open: '09:00', close: '21:00' })), { day: 5, open: '14:00', close: '22:00' }],
      away: { mode: 'closed', text: 'المكتبة مغلقة الآن. سنرد عليك حين نفتح.' },
    },
    quickReplies: [
      { title: 'العنوان', body: 'نحن في شارع المتنبي، قرب المقهى.' },
      { title: 'التوصيل', body: 'نوصل داخل بغداد خلال يومين، والدفع عند الاستلام.' },
    ],
    labels: [
      { name: 'زبون جديد', color: 'green' },
      { name: 'توصيل', color: 'amber' },
      { name: 'مدفوع', color: 'blue' },
    ],
  })
  const laylaChat = shopChat(store, store.social.orgs.get(books.orgId)!, layla.id)
  laylaChat.shop!.labels = [books.labels[0]!.id]
  const hello = store.addMessage(laylaChat, layla, { clientId: 'demo-shop-hello', kind: 'text', body: 'مرحبا، عندكم دفاتر؟' }).message
  at(store, laylaChat, hello, 421)
  const [notebook, pen] = books.items
  const orderLines = [
    { itemId: notebook!.id, name: notebook!.name, qty: 2, priceIqd: notebook!.priceIqd },
    { itemId: pen!.id, name: pen!.name, qty: 1, priceIqd: pen!.priceIqd },
  ]
  const order = store.addMessage(laylaChat, layla, {
    clientId: 'demo-shop-order',
    kind: 'order',
    body: linesText(orderLines),
    meta: {
      orderId: 'demo-order-1',
      number: 1,
      org: 'مكتبة ديمو',
      lines: orderLines,
      totalIqd: 2 * notebook!.priceIqd! + pen!.priceIqd!,
      note: 'التوصيل بعد الظهر لو سمحتم',
      status: 'pending',
    },
  }).message
  at(store, laylaChat, order, 420)

  const coffee = addShop(store, {
    name: 'Karwan Coffee',
    ownerId: karwan.id,
    verified: true,
    city: 'Erbil',
    catalogue: [
      { name: 'Kurdish coffee', priceIqd: 2000 },
      { name: 'Cardamom tea', priceIqd: 1000 },
      { name: 'Baklava box', priceIqd: 8500 },
    ],
    business: { address: 'Citadel Road, Erbil', hours: [0, 1, 2, 3, 4, 5, 6].map((day) => ({ day, open: '08:00', close: '24:00' })) },
  })
  const coffeeChat = shopChat(store, store.social.orgs.get(coffee.orgId)!, me.id)
  const welcome = store.addMessage(coffeeChat, karwan, {
    clientId: 'demo-coffee-hi',
    kind: 'text',
    body: 'Welcome to Karwan Coffee! Press 🛒 to order.',
  }).message
  at(store, coffeeChat, welcome, 430)

  const bot = addBot(store, { handle: 'vesket_demo_bot', name: 'Vesket Demo Bot', ownerId: me.id, scripted: true })
  const withBot = botChat(store, bot, me.id)
  const greeting = store.addMessage(withBot, store.users.get(bot.id)!, {
    clientId: 'demo-bot-hello',
    kind: 'text',
    body: 'أهلاً! أنا بوت تجريبي. اكتب / لترى أوامري، أو اختر:',
    meta: { buttons: MENU_BUTTONS },
  }).message
  at(store, withBot, greeting, 440)

  return { shopId: books.orgId, coffeeId: coffee.orgId, botId: bot.id, chats: [laylaChat, coffeeChat, withBot] }
}
