// The demo's moderation: a second number whose account is a moderator, and a queue for it to work
// through in the console: one report (a scam message sent to Layla), one appeal (an automatic limit
// on a new account, appealed) and one space waiting for verification with its document.
import { randomUUID } from 'node:crypto'
import { deflateSync } from 'node:zlib'
import { accountOf } from './routes/account.ts'
import { moderationOf } from './routes/moderation/state.ts'
import { shopsOf } from './routes/business/shops.ts'
import { makeSpace, queueVerify } from './routes/spaces.ts'
import type { Store, User } from './store.ts'

/** The moderator's number (typed as "0770 123 4568"), beside the demo account's. */
export const DEMO_MODERATOR_PHONE = '+9647701234568'

const HOUR = 3_600_000

function crc32(bytes: Buffer): number {
  let crc = ~0
  for (const byte of bytes) {
    crc ^= byte
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1))
  }
  return ~crc >>> 0
}

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'latin1')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0)
  return Buffer.concat([head, data, crc])
}

/**
 * A picture of a registration certificate, drawn rather than shipped: a cream page with a green
 * frame, a title bar, lines of text and a stamp, so that the console's document preview shows
 * something that reads as a scanned paper.
 */
export function certificatePng(width = 480, height = 320): Buffer {
  const rows: Buffer[] = []
  const stamp = { x: width - 90, y: height - 80, r: 38 }
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3)
    for (let x = 0; x < width; x++) {
      let rgb: [number, number, number] = [250, 246, 232]
      const edge = Math.min(x, y, width - 1 - x, height - 1 - y)
      const inStamp = (x - stamp.x) ** 2 + (y - stamp.y) ** 2 <= stamp.r ** 2
      const ring = inStamp && (x - stamp.x) ** 2 + (y - stamp.y) ** 2 >= (stamp.r - 5) ** 2
      if (edge < 10) rgb = [34, 110, 84]
      else if (edge >= 14 && edge < 16) rgb = [34, 110, 84]
      else if (y >= 34 && y < 62 && x >= 60 && x < width - 60) rgb = [34, 110, 84]
      else if (ring) rgb = [180, 40, 60]
      else if (y >= 90 && y < height - 40 && (y - 90) % 28 < 6 && x >= 40 && x < width - (y > height - 130 ? 150 : 40))
        rgb = [120, 120, 130]
      row.set(rgb, 1 + x * 3)
    }
    rows.push(row)
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header.set([8, 2, 0, 0, 0], 8) // 8-bit RGB, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

function person(store: Store, phone: string, name: string, lang: string): User {
  const user = store.userByPhoneOrNew(phone)
  user.name = name
  user.lang = lang
  return user
}

export function seedDemoModeration(
  store: Store,
  people: { layla: User; sam: User; spammer: User },
): { moderatorId: string; reportId: string; appealId: string; spaceId: string } {
  const { layla, sam, spammer } = people
  const state = moderationOf(store)

  const moderator = person(store, DEMO_MODERATOR_PHONE, 'Moderator', 'ar')
  accountOf(moderator).platformRole = 'moderator'

  // The report: a prize scam sent to Layla, who reported the message.
  const scam = store.newChat('direct', '', spammer.id, [layla.id])
  const { message } = store.addMessage(scam, spammer, {
    clientId: `demo-${scam.id}-scam`,
    kind: 'text',
    body: 'مبروك! ربحت جائزة ١٠٠٠ دولار. أرسل رقم بطاقتك لاستلامها: prize-claim.example',
  })
  message.createdAt = new Date(store.now() - 2 * HOUR).toISOString()
  scam.createdAt = store.now() - 3 * HOUR
  const reportId = randomUUID()
  state.reports.push({
    id: reportId,
    reporterId: layla.id,
    kind: 'message',
    targetId: message.id,
    chatId: scam.id,
    userId: spammer.id,
    reason: 'scam',
    note: 'يطلب رقم بطاقتي البنكية',
    snapshot: { body: message.body, displayName: message.senderName, title: null },
    status: 'open',
    createdAt: store.now() - HOUR,
  })

  // The appeal: a new account paused from starting chats with strangers, by the automatic signal.
  const hawre = person(store, '+9647502222222', 'هاوڕێ عومەر', 'ckb')
  const appealId = randomUUID()
  accountOf(hawre).limits.push({
    id: appealId,
    kind: 'strangers',
    endsAt: new Date(store.now() + 20 * HOUR).toISOString(),
    reason: 'signal_strangers',
    appeal: {
      status: 'open',
      note: 'These are my classmates: we made a study group for the exams.',
      createdAt: new Date(store.now() - 2 * HOUR).toISOString(),
    },
  })
  state.tally.limitsAutomatic++

  // The verification: Sam's bakery asks for the badge, with a picture of its registration.
  const bakery = makeSpace(store, sam, { kind: 'business', name: 'مخبز السلام', city: 'السليمانية', description: '', profession: '' })
  const doc = store.addFile({
    ownerId: sam.id,
    kind: 'image',
    name: 'registration.png',
    mime: 'image/png',
    data: certificatePng(),
    extra: { width: 480, height: 320 },
  })
  shopsOf(store).spaces.get(bakery.id)!.verifyStatus = 'pending'
  queueVerify(store, {
    id: bakery.id,
    kind: 'space',
    name: bakery.name,
    handle: '',
    category: null,
    city: 'السليمانية',
    spaceKind: 'business',
    memberCount: bakery.members.size,
    ownerName: sam.name,
    note: 'Registered with the chamber of commerce since 2019.',
    docs: [doc.id],
  })

  return { moderatorId: moderator.id, reportId, appealId, spaceId: bakery.id }
}
