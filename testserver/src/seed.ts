// A demo account for local runs: a few people, direct, group and channel chats with messages in
// Arabic, Kurdish and English, one chat moved to MLS, a second signed-in device (a phone) and a
// blocked person, so that every screen has something to show; and a second number, a moderator's,
// with a report, an appeal and a verification request waiting in the console. Switched on with SEED_DEMO=1. The
// phone is an MLS device of the account; demo-phone.ts runs it, so that the encrypted chat works as
// a real one does.
import type { ChatKind } from '../../app/src/platform/api/contract/chats.ts'
import { markLinked } from './routes/account.ts'
import { DEMO_MODERATOR_PHONE, seedDemoModeration } from './seed-moderation.ts'
import { seedDemoShops } from './seed-business.ts'
import { seedDemoSpaces } from './seed-spaces.ts'
import type { Chat, Store, User } from './store.ts'

/** The number to sign in with (typed as "0770 123 4567"); the code appears on the sign-in screen. */
export const DEMO_PHONE = '+9647701234567'

export interface DemoAccount {
  userId: string
  phone: string
  chats: { id: string; kind: ChatKind; title: string; mls: boolean }[]
  /** The end-to-end encrypted group, whose group the phone founds. */
  encryptedChatId: string
  /** The phone's session and MLS device (its token stays in memory: it is never printed). */
  phoneDevice: { token: string; deviceId: string }
}

interface Line {
  from: User
  body: string
}

const MINUTE = 60_000

function person(store: Store, phone: string, name: string, lang: string): User {
  const user = store.userByPhoneOrNew(phone)
  user.name = name
  user.lang = lang
  return user
}

/** Adds the lines in order, the last one `endsAgoMin` minutes ago and each one a minute apart. */
function talk(store: Store, chat: Chat, lines: Line[], endsAgoMin: number): void {
  const end = store.now() - endsAgoMin * MINUTE
  chat.createdAt = end - (lines.length + 1) * MINUTE
  lines.forEach((line, i) => {
    const { message } = store.addMessage(chat, line.from, { clientId: `demo-${chat.id}-${i}`, kind: 'text', body: line.body })
    message.createdAt = new Date(end - (lines.length - 1 - i) * MINUTE).toISOString()
  })
}

/** Fills the store with the demo account and its world; safe to call once per server. */
export function seedDemo(store: Store): DemoAccount {
  const me = person(store, DEMO_PHONE, 'Demo', 'ar')
  const layla = person(store, '+9647711111111', 'ليلى حسن', 'ar')
  const karwan = person(store, '+9647501111111', 'کاروان ئەحمەد', 'ckb')
  const sam = person(store, '+9647801111111', 'Sam Carter', 'en')
  const spammer = person(store, '+9647901111111', '', 'ar')
  for (const other of [layla, karwan, sam]) store.social.contactsOf(me.id).add(other.id)
  store.blocks.set(me.id, new Set([spammer.id]))

  // The account's phone, signed in before this desktop; linked, as phones that came later would be.
  const phone = store.newSession(me.id, 'Vesket · Pixel 8', 'android')
  phone.createdAt = store.now() - 3 * 24 * 60 * MINUTE
  markLinked(phone)
  const phoneDevice = store.mls.register(phone, false)

  const direct = (other: User) => store.newChat('direct', '', me.id, [other.id])

  const withLayla = direct(layla)
  talk(
    store,
    withLayla,
    [
      { from: layla, body: 'مرحبا! شلونك؟' },
      { from: me, body: 'هلا ليلى، زين الحمد لله. وانتِ؟' },
      { from: layla, body: 'تمام. نلتقي بالمقهى الساعة ٥؟' },
    ],
    3,
  )

  const withKarwan = direct(karwan)
  talk(
    store,
    withKarwan,
    [
      { from: karwan, body: 'سڵاو! ئەمڕۆ کۆبوونەوەمان هەیە؟' },
      { from: me, body: 'بەڵێ، کاتژمێر ١٠ی بەیانی.' },
      { from: karwan, body: 'زۆر باشە، سوپاس 🙏' },
    ],
    20,
  )

  const withSam = direct(sam)
  talk(
    store,
    withSam,
    [
      { from: sam, body: 'Hi! Did the build pass on your side?' },
      { from: me, body: 'Yes, all green. Shipping tonight.' },
    ],
    90,
  )

  const family = store.newChat('group', 'العائلة 👨‍👩‍👧', me.id, [layla.id, karwan.id])
  talk(
    store,
    family,
    [
      { from: layla, body: 'منو جاي للعشاء يوم الجمعة؟' },
      { from: karwan, body: 'من دێم! 🎉' },
      { from: me, body: "أنا أيضاً، I'll bring dessert." },
    ],
    45,
  )

  const news = store.newChat('channel', 'Vesket News', me.id, [layla.id, karwan.id, sam.id])
  talk(
    store,
    news,
    [
      { from: me, body: 'Welcome to the Vesket News channel.' },
      { from: me, body: 'أهلاً بكم في قناة الأخبار.' },
      { from: me, body: 'بەخێربێن بۆ کەناڵی هەواڵەکان.' },
    ],
    240,
  )

  // An end-to-end encrypted group, moved to MLS by Sam before anyone wrote in it: an MLS chat shows
  // no plain messages, so none is seeded that the desktop could never show. The phone is the device
  // that founds its group; a desktop that signs in is welcomed by the phone (demo-phone.ts).
  const secure = store.newChat('group', 'Project 🔒', me.id, [sam.id])
  secure.createdAt = store.now() - 301 * MINUTE
  const group = store.mls.group(secure.id)
  group.migrated = true
  group.founder = phoneDevice.id
  const { message } = store.addMessage(secure, sam, { clientId: `demo-${secure.id}-migrate`, kind: 'mls_migrated', body: '' })
  message.createdAt = new Date(store.now() - 300 * MINUTE).toISOString()

  seedDemoShops(store, { me, layla, karwan })
  seedDemoSpaces(store, { me, layla, karwan, sam })
  seedDemoModeration(store, { layla, sam, spammer })

  // Every chat the account is in, as its chat list shows them (the shops' and spaces' included).
  const chats = store.chatsOf(me.id).map((c) => ({ id: c.id, kind: c.kind, title: c.title, mls: c.mls }))
  return {
    userId: me.id,
    phone: me.phone,
    chats,
    encryptedChatId: secure.id,
    phoneDevice: { token: phone.token, deviceId: phoneDevice.id },
  }
}

/** How to sign in with the demo account, for the server's log. */
export function demoInstructions(account: DemoAccount): string {
  return [
    `demo account: sign in with the number 0770 123 4567 (${account.phone});`,
    'the development code appears on the sign-in screen (and in this log).',
    `The moderator signs in with 0770 123 4568 (${DEMO_MODERATOR_PHONE}) and finds the console under settings.`,
  ].join(' ')
}
