// The export parser over small hand-made exports of each form: Android's dash headers and iOS's
// bracket headers, 12- and 24-hour clocks, the three date orders, Arabic digits and marks, continuation
// lines, media, edits and deletions; then the date-order choice and the chat name from the file name.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import {
  chatNameFromFileName,
  CUT_MARK,
  LineReader,
  MAX_MESSAGE_CHARS,
  parseWhatsAppExport,
  parseWhatsAppExportSliced,
  pickDateOrder,
  type DateOrder,
  type ParsedMessage,
} from './parse'

/** A message at a wall-clock time "YYYY-MM-DD HH:MM[:SS]". */
function at(when: string, sender: string | null, text: string, extra: Partial<ParsedMessage> = {}): ParsedMessage {
  const [d, t] = when.split(' ')
  const [y, mo, da] = d!.split('-').map(Number)
  const [h, mi, s = 0] = t!.split(':').map(Number)
  return { sentAtMs: Date.UTC(y!, mo! - 1, da!, h!, mi!, s), sender, text, ...extra }
}

const RLM = '\u200f'
const LRM = '\u200e'
const NNBSP = '\u202f'
const NAME_60 = 'N'.repeat(60)
const NAME_61 = 'N'.repeat(61)

type Case = [name: string, text: string, want: ParsedMessage[], order?: DateOrder]

const CASES: Case[] = [
  ['ios-12h-seconds', '[12/31/23, 9:05:07 PM] Ali: hi', [at('2023-12-31 21:05:07', 'Ali', 'hi')], 'mdy'],
  ['android-dmy-24h', '31/12/2023, 21:05 - Ali: hi', [at('2023-12-31 21:05', 'Ali', 'hi')], 'dmy'],
  ['ymd', '2023-12-31, 21:05 - Ali: hi', [at('2023-12-31 21:05', 'Ali', 'hi')], 'ymd'],
  ['dotted-2-digit-year', '31.12.23, 21:05 - Ali: hi', [at('2023-12-31 21:05', 'Ali', 'hi')], 'dmy'],
  [
    'continuation-and-system-line',
    '31/12/2023, 21:05 - Ali: hi\nsecond line\n\nfourth\n31/12/2023, 21:06 - Messages are end-to-end encrypted.',
    [at('2023-12-31 21:05', 'Ali', 'hi\nsecond line\n\nfourth'), at('2023-12-31 21:06', null, 'Messages are end-to-end encrypted.')],
  ],
  ['lines-before-first-header-ignored', 'exported by someone\n31/12/2023, 21:05 - Ali: hi', [at('2023-12-31 21:05', 'Ali', 'hi')]],
  [
    'ios-midnight-and-attached',
    `[12/31/23, 11:59:59 PM] Ali: late\n${LRM}[1/1/24, 12:00:00 AM] Sara: ${LRM}<attached: 00000012-PHOTO.jpg>`,
    [at('2023-12-31 23:59:59', 'Ali', 'late'), at('2024-01-01 00:00:00', 'Sara', '', { media: { name: '00000012-PHOTO.jpg' } })],
    'mdy',
  ],
  [
    'us-narrow-space-and-marker-spellings',
    `12/31/23, 9:05${NNBSP}PM - Ali: a\n12/31/23, 9:06 a.m. - Ali: b\n12/31/23, 9:07 p. m. - Ali: c\n12/31/23, 12:08 pm - Ali: d`,
    [
      at('2023-12-31 21:05', 'Ali', 'a'),
      at('2023-12-31 09:06', 'Ali', 'b'),
      at('2023-12-31 21:07', 'Ali', 'c'),
      at('2023-12-31 12:08', 'Ali', 'd'),
    ],
    'mdy',
  ],
  [
    'arabic-digits-marks-comma',
    `٣١${RLM}/١٢${RLM}/٢٠٢٣، ٩:٠٥ م - علي: مرحبا\n٣١${RLM}/١٢${RLM}/٢٠٢٣، ١٠:٠٠ ص - سارة: أهلا`,
    [at('2023-12-31 21:05', 'علي', 'مرحبا'), at('2023-12-31 10:00', 'سارة', 'أهلا')],
    'dmy',
  ],
  ['extended-arabic-digits', '۳۱/۱۲/۲۰۲۳, ۲۱:۰۵ - Ali: hi', [at('2023-12-31 21:05', 'Ali', 'hi')]],
  ['en-dash-and-dot-time', '31/12/2023 21.05 – Ali: hi', [at('2023-12-31 21:05', 'Ali', 'hi')]],
  [
    'hour-25-joins-previous',
    '12/31/23, 9:05 PM - Ali: hi\n12/31/23, 25:00 - x: y',
    [at('2023-12-31 21:05', 'Ali', 'hi\n12/31/23, 25:00 - x: y')],
  ],
  [
    'minute-60-joins-previous',
    '31/12/2023, 21:05 - Ali: hi\n31/12/2023, 21:60 - x: y',
    [at('2023-12-31 21:05', 'Ali', 'hi\n31/12/2023, 21:60 - x: y')],
  ],
  [
    '13-pm-joins-previous',
    '31/12/2023, 21:05 - Ali: hi\n31/12/2023, 13:00 PM - x: y',
    [at('2023-12-31 21:05', 'Ali', 'hi\n31/12/2023, 13:00 PM - x: y')],
  ],
  [
    'invalid-date-rewritten-onto-previous',
    '31/12/2023, 21:05 - Ali: hi\n31/12/2008, 09:07 - Sara:  old \nits next line',
    [at('2023-12-31 21:05', 'Ali', 'hi\n31/12/2008 9:07 Sara:  old\nits next line')],
  ],
  ['invalid-date-first-dropped', '31/12/2008, 09:07 - Sara: old\n31/12/2023, 21:05 - Ali: hi', [at('2023-12-31 21:05', 'Ali', 'hi')]],
  ['name-60-is-sender', `31/12/2023, 21:05 - ${NAME_60}: hi`, [at('2023-12-31 21:05', NAME_60, 'hi')]],
  ['name-61-is-text', `31/12/2023, 21:05 - ${NAME_61}: hi`, [at('2023-12-31 21:05', null, `${NAME_61}: hi`)]],
  ['colon-at-start', '31/12/2023, 21:05 - : hi', [at('2023-12-31 21:05', null, ': hi')]],
  ['name-with-nbsp-and-marks', `31/12/2023, 21:05 - ${LRM}Ali\u00a0Hassan${RLM}: ${LRM}hi`, [at('2023-12-31 21:05', 'Ali Hassan', 'hi')]],
  ['media-omitted', '31/12/2023, 21:05 - Ali: <Media omitted>', [at('2023-12-31 21:05', 'Ali', '', { media: { name: null } })]],
  ['image-omitted-ios', `[31/12/2023, 21:05:00] Ali: ${LRM}image omitted`, [at('2023-12-31 21:05', 'Ali', '', { media: { name: null } })]],
  ['arabic-media-omitted', '31/12/2023, 21:05 - علي: <تم استبعاد الوسائط>', [at('2023-12-31 21:05', 'علي', '', { media: { name: null } })]],
  ['arabic-photo-deleted', '31/12/2023, 21:05 - علي: تم حذف الصورة', [at('2023-12-31 21:05', 'علي', '', { media: { name: null } })]],
  [
    'file-attached-with-caption',
    '31/12/2023, 21:05 - Ali: IMG-001.jpg (file attached)\ncaption ',
    [at('2023-12-31 21:05', 'Ali', 'caption', { media: { name: 'IMG-001.jpg' } })],
  ],
  [
    'arabic-file-attached',
    '31/12/2023, 21:05 - علي: doc.pdf (ملف مرفق)',
    [at('2023-12-31 21:05', 'علي', '', { media: { name: 'doc.pdf' } })],
  ],
  ['deleted', '31/12/2023, 21:05 - Ali: This message was deleted', [at('2023-12-31 21:05', 'Ali', '', { deleted: true })]],
  ['you-deleted-arabic', '31/12/2023, 21:05 - علي: لقد حذفت هذه الرسالة', [at('2023-12-31 21:05', 'علي', '', { deleted: true })]],
  ['edited', `31/12/2023, 21:05 - Ali: hi ${LRM}<This message was edited>`, [at('2023-12-31 21:05', 'Ali', 'hi', { edited: true })]],
  [
    'edited-after-blank-lines-and-marks',
    `31/12/2023, 21:05 - Ali: hi <b>${' '.repeat(5000)}\n${RLM}\t<THIS MESSAGE WAS EDITED> ${LRM}\n`,
    [at('2023-12-31 21:05', 'Ali', 'hi <b>', { edited: true })],
  ],
  [
    'not-edited-marker-inside',
    '31/12/2023, 21:05 - Ali: <This message was edited> and more',
    [at('2023-12-31 21:05', 'Ali', '<This message was edited> and more')],
  ],
  [
    'edited-media',
    '31/12/2023, 21:05 - Ali: <Media omitted> <تم تعديل هذه الرسالة>',
    [at('2023-12-31 21:05', 'Ali', '', { media: { name: null }, edited: true })],
  ],
  [
    'bom-crlf-lone-cr',
    '\ufeff31/12/2023, 21:05 - Ali: a\r\nb\r31/12/2023, 21:06 - Ali: c\r\n',
    [at('2023-12-31 21:05', 'Ali', 'a\nb'), at('2023-12-31 21:06', 'Ali', 'c')],
  ],
  [
    'header-beyond-64-chars-is-text',
    `31/12/2023, 21:05 - Ali: hi\n${' '.repeat(64)}31/12/2023, 21:06 - x: y`,
    [at('2023-12-31 21:05', 'Ali', `hi\n${' '.repeat(64)}31/12/2023, 21:06 - x: y`)],
  ],
]

describe('parseWhatsAppExport', () => {
  for (const [name, text, want, order] of CASES) {
    test(name, () => {
      const got = parseWhatsAppExport(text)
      assert.deepEqual(got.messages, want)
      if (order) assert.equal(got.dateOrder, order)
    })
  }

  test('senders: distinct, in order of first appearance, system lines left out', () => {
    const got = parseWhatsAppExport(
      '1/2/2024, 10:00 - Sara: a\n1/2/2024, 10:01 - x joined\n1/2/2024, 10:02 - Ali: b\n1/2/2024, 10:03 - Sara: c',
    )
    assert.deepEqual(got.senders, ['Sara', 'Ali'])
  })

  test('text in pieces cut anywhere, a CR LF and a message included, parses as the whole', async () => {
    const text = CASES.map(([, t]) => t).join('\r\n')
    const whole = parseWhatsAppExport(text)
    assert.ok(whole.messages.length > 10, `${whole.messages.length} messages`)
    for (const size of [1, 2, 3, 7, 64, 1000]) {
      async function* pieces() {
        for (let at = 0; at < text.length; at += size) yield text.slice(at, at + size)
      }
      assert.deepEqual(await parseWhatsAppExportSliced(pieces(), { maybePause: async () => {} }), whole, `pieces of ${size}`)
    }
  })

  test("a long export keeps every line: times and senders hold across the header table's growth", () => {
    const n = 40_000
    const start = Date.UTC(2024, 0, 1)
    const line = (i: number) => {
      const t = new Date(start + i * 60_000)
      const two = (v: number) => String(v).padStart(2, '0')
      return `${two(t.getUTCDate())}/${two(t.getUTCMonth() + 1)}/${t.getUTCFullYear()}, ${two(t.getUTCHours())}:${two(t.getUTCMinutes())} - ${i % 2 ? 'Ali' : 'Sara'}: m${i}`
    }
    const got = parseWhatsAppExport(Array.from({ length: n }, (_, i) => line(i)).join('\n')).messages
    assert.equal(got.length, n)
    for (const i of [0, 16_383, 16_384, 32_768, n - 1]) {
      assert.deepEqual(got[i], { sentAtMs: start + i * 60_000, sender: i % 2 ? 'Ali' : 'Sara', text: `m${i}` }, `line ${i}`)
    }
  })

  test('no header at all: no messages', () => {
    assert.deepEqual(parseWhatsAppExport('just some notes\nand more').messages, [])
    assert.deepEqual(parseWhatsAppExport('').messages, [])
  })
})

describe('over-long messages', () => {
  const HEAD = '31/12/2023, 21:05 - '
  const NEXT = '31/12/2023, 21:06 - Sara: next'
  const next = at('2023-12-31 21:06', 'Sara', 'next')
  const long = (n: number, c = 'x') => c.repeat(n)
  // What follows a header is kept up to MAX_MESSAGE_CHARS characters ("Ali: " included), then cut.
  const KEEP = MAX_MESSAGE_CHARS - 'Ali: '.length
  const CUTS: [name: string, text: string, want: ParsedMessage[], shortened: number][] = [
    ['exactly-the-longest-kept', `${HEAD}Ali: ${long(KEEP)}\n${NEXT}`, [at('2023-12-31 21:05', 'Ali', long(KEEP)), next], 0],
    [
      'one-line-of-megabytes',
      `${HEAD}Ali: ${long(3 * 1024 * 1024)}\r\n${NEXT}`,
      [at('2023-12-31 21:05', 'Ali', long(KEEP) + CUT_MARK), next],
      1,
    ],
    [
      'many-continuation-lines',
      `${HEAD}Ali: ${'line\n'.repeat(40_000)}${NEXT}`,
      [at('2023-12-31 21:05', 'Ali', 'line\n'.repeat(40_000).slice(0, KEEP) + CUT_MARK), next],
      1,
    ],
    [
      'cut-between-characters',
      `${HEAD}Ali: ${long(KEEP, '🙂')}`,
      [at('2023-12-31 21:05', 'Ali', `${long((KEEP - 1) / 2, '🙂')}${CUT_MARK}`)],
      1,
    ],
    [
      'invalid-dates-added-to-a-message',
      `${HEAD}Ali: hi\n${`31/12/2008, 09:07 - Sara: ${long(50_000)}\n`.repeat(4)}${NEXT}`,
      [
        at('2023-12-31 21:05', 'Ali', `hi${`\n31/12/2008 9:07 Sara: ${long(50_000)}`.repeat(4)}`.slice(0, MAX_MESSAGE_CHARS) + CUT_MARK),
        next,
      ],
      1,
    ],
  ]
  for (const [name, text, want, shortened] of CUTS) {
    test(name, async () => {
      const whole = parseWhatsAppExport(text)
      assert.deepEqual(whole.messages, want)
      assert.equal(whole.shortened, shortened)
      // Pieces cut anywhere read the same: around the length that tells a header, and further.
      for (const size of [7, 65, 66, 4099]) {
        async function* pieces() {
          for (let at = 0; at < text.length; at += size) yield text.slice(at, at + size)
        }
        assert.deepEqual(await parseWhatsAppExportSliced(pieces(), { maybePause: async () => {} }), whole, `pieces of ${size}`)
      }
    })
  }

  test('pieces are read once: however long a line, the reader holds back no more than the start of one line', () => {
    const text = `\ufeff${HEAD}Ali: ${long(4 * 1024 * 1024)}\r\nshort\r\n${'y'.repeat(70)}\r${NEXT}`
    for (const size of [1, 64, 65, 1000, 65_536]) {
      const reader = new LineReader()
      const out: string[] = []
      for (let at = 0; at < text.length; at += size) {
        const piece = reader.next(text.slice(at, at + size))
        out.push(piece.text.slice(0, piece.upto))
        assert.ok(reader.holding <= 66, `holds ${reader.holding} after ${at} in pieces of ${size}`)
      }
      const last = reader.next(null)
      out.push(last.text.slice(0, last.upto))
      // Compared as a whole, reported by length: a failure prints no megabytes.
      const read = out.join('')
      assert.ok(read === text.slice(1), `pieces of ${size}: every character handed on once (${read.length} of ${text.length - 1})`)
    }
  })
})

describe('pickDateOrder', () => {
  const ORDERS: [name: string, triples: [number, number, number][], marker: boolean, want: DateOrder][] = [
    [
      'all-first-parts-years',
      [
        [2023, 12, 31],
        [2024, 1, 2],
      ],
      false,
      'ymd',
    ],
    ['only-dmy-valid', [[31, 12, 2023]], false, 'dmy'],
    ['only-mdy-valid', [[12, 31, 23]], true, 'mdy'],
    // Days up to 12: both read every date; only dmy keeps them ascending (1 Feb, 2 Feb, 1 Mar).
    [
      'ambiguous-ascending-under-dmy',
      [
        [1, 2, 2024],
        [2, 2, 2024],
        [1, 3, 2024],
      ],
      true,
      'dmy',
    ],
    // mdy: 2 Jan, 3 Jan, 1 Feb; dmy: 1 Feb, 1 Mar, 2 Jan (one step back).
    [
      'ambiguous-ascending-under-mdy',
      [
        [1, 2, 2024],
        [1, 3, 2024],
        [2, 1, 2024],
      ],
      false,
      'mdy',
    ],
    ['tie-with-marker', [[1, 2, 24]], true, 'mdy'],
    ['tie-without-marker', [[1, 2, 24]], false, 'dmy'],
    ['tie-with-marker-4-digit-year', [[1, 2, 2024]], true, 'dmy'],
    ['no-headers', [], true, 'dmy'],
  ]
  for (const [name, triples, marker, want] of ORDERS) test(name, () => assert.equal(pickDateOrder(triples, marker), want))

  test('a whole file of day-first dates up to 12 is read day first', () => {
    const text = ['01/02/2024, 10:00 - A: x', '05/02/2024, 10:00 - A: y', '03/03/2024, 10:00 - A: z'].join('\n')
    const got = parseWhatsAppExport(text)
    assert.equal(got.dateOrder, 'dmy')
    assert.equal(got.messages[1]!.sentAtMs, Date.UTC(2024, 1, 5, 10, 0))
  })
})

describe('chatNameFromFileName', () => {
  const NAMES: [string, string | null][] = [
    ['WhatsApp Chat with Ali.txt', 'Ali'],
    ['/home/me/Downloads/WhatsApp Chat - Team.zip', 'Team'],
    ['C:\\exports\\whatsapp chat with  Sara Ahmed .TXT', 'Sara Ahmed'],
    ['محادثة واتساب مع علي.txt', 'علي'],
    [`${LRM}چاتی واتسئاپ لەگەڵ کاروان.zip`, 'کاروان'],
    ['WhatsApp Chat with .txt', null],
    ['notes.txt', null],
  ]
  for (const [file, want] of NAMES) test(file, () => assert.equal(chatNameFromFileName(file), want))
})

describe('round trip', () => {
  // Random chats (fixed seed) written out in five export forms and read back.
  function rng(seed: number) {
    return () => {
      seed = (seed + 0x6d2b79f5) | 0
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed)
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296
    }
  }
  const SENDERS = ['Ali', 'سارة أحمد', 'کاروان', 'Mina K.', '+964 770 123 4567']
  const WORDS = ['hi', 'مرحبا', 'چۆنی', 'ok', 'see you at 5', 'شكرا جزيلا', 'https://example.com/x?y=1', '🙂', 'a: b', 'بەیانی باش']

  type Form = { name: string; seconds: boolean; head(d: Date): string; omitted: string; attached(name: string): string }
  const two = (n: number) => String(n).padStart(2, '0')
  const ar = (s: string | number) => String(s).replace(/[0-9]/g, (c) => String.fromCharCode(0x0660 + Number(c)))
  const h12 = (d: Date) => (d.getUTCHours() % 12 === 0 ? 12 : d.getUTCHours() % 12)
  const FORMS: Form[] = [
    {
      name: 'android-dmy',
      seconds: false,
      head: (d) =>
        `${two(d.getUTCDate())}/${two(d.getUTCMonth() + 1)}/${d.getUTCFullYear()}, ${two(d.getUTCHours())}:${two(d.getUTCMinutes())} - `,
      omitted: '<Media omitted>',
      attached: (n) => `${n} (file attached)`,
    },
    {
      name: 'ios-mdy',
      seconds: true,
      head: (d) =>
        `[${d.getUTCMonth() + 1}/${d.getUTCDate()}/${two(d.getUTCFullYear() % 100)}, ${h12(d)}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())} ${d.getUTCHours() < 12 ? 'AM' : 'PM'}] `,
      omitted: `${LRM}image omitted`,
      attached: (n) => `${LRM}<attached: ${n}>`,
    },
    {
      name: 'ymd',
      seconds: false,
      head: (d) =>
        `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}, ${two(d.getUTCHours())}:${two(d.getUTCMinutes())} - `,
      omitted: '<Media omitted>',
      attached: (n) => `${n} (file attached)`,
    },
    {
      name: 'arabic-digits',
      seconds: false,
      head: (d) =>
        `${ar(two(d.getUTCDate()))}${RLM}/${ar(two(d.getUTCMonth() + 1))}${RLM}/${ar(d.getUTCFullYear())}، ${ar(h12(d))}:${ar(two(d.getUTCMinutes()))} ${d.getUTCHours() < 12 ? 'ص' : 'م'} - `,
      omitted: '<تم استبعاد الوسائط>',
      attached: (n) => `${n} (ملف مرفق)`,
    },
    {
      name: 'us-narrow-space',
      seconds: false,
      head: (d) =>
        `${d.getUTCMonth() + 1}/${d.getUTCDate()}/${two(d.getUTCFullYear() % 100)}, ${h12(d)}:${two(d.getUTCMinutes())}${NNBSP}${d.getUTCHours() < 12 ? 'AM' : 'PM'} - `,
      omitted: '<Media omitted>',
      attached: (n) => `${n} (file attached)`,
    },
  ]

  test('random messages in five export forms parse back to the same time, sender, text and flags', () => {
    const random = rng(20240131)
    const pick = <T>(xs: readonly T[]) => xs[Math.floor(random() * xs.length)]!
    const sentence = () => Array.from({ length: 1 + Math.floor(random() * 5) }, () => pick(WORDS)).join(' ')
    let when = Date.UTC(2021, 0, 1)
    const chat = Array.from({ length: 80 }, () => {
      when += Math.floor(random() * 20 * 86_400_000)
      const kind = random()
      const sender = kind < 0.05 ? null : pick(SENDERS)
      const text =
        sender === null
          ? 'Ali joined using this group\u2019s invite link'
          : Array.from({ length: 1 + Math.floor(random() * 3) }, sentence).join('\n')
      return { when, sender, text, kind: sender === null ? 0.99 : kind }
    })
    for (const form of FORMS) {
      const lines: string[] = []
      const want: ParsedMessage[] = []
      for (const m of chat) {
        const sentAtMs = form.seconds ? Math.floor(m.when / 1000) * 1000 : Math.floor(m.when / 60_000) * 60_000
        const prefix = form.head(new Date(m.when)) + (m.sender === null ? '' : `${m.sender}: `)
        if (m.kind < 0.15) {
          lines.push(prefix + form.omitted)
          want.push({ sentAtMs, sender: m.sender, text: '', media: { name: null } })
        } else if (m.kind < 0.25) {
          lines.push(prefix + form.attached('IMG-2024-001.jpg'))
          want.push({ sentAtMs, sender: m.sender, text: '', media: { name: 'IMG-2024-001.jpg' } })
        } else if (m.kind < 0.3) {
          lines.push(prefix + 'This message was deleted')
          want.push({ sentAtMs, sender: m.sender, text: '', deleted: true })
        } else if (m.kind < 0.4) {
          lines.push(`${prefix}${m.text} <This message was edited>`)
          want.push({ sentAtMs, sender: m.sender, text: m.text, edited: true })
        } else {
          lines.push(prefix + m.text)
          want.push({ sentAtMs, sender: m.sender, text: m.text })
        }
      }
      const got = parseWhatsAppExport(lines.join(form.name === 'ios-mdy' ? '\r\n' : '\n'))
      assert.deepEqual(got.messages, want, form.name)
    }
  })
})
