// The text of a chat exported from WhatsApp, read into messages: each line that starts with a date and
// time header begins a message, the lines after it until the next header belong to it. Exports come in
// several forms (Android's "date, time - ", iOS's "[date, time] ", 12- and 24-hour clocks, any of three
// date orders, Arabic digits and direction marks); the date order is chosen once for the whole file.
import { nextSlice, type Slicer } from './slices'

export type DateOrder = 'ymd' | 'dmy' | 'mdy'

/** One chat line of the export. */
export interface ParsedMessage {
  /** The line's wall-clock date and time, encoded as if it were UTC (the export names no time zone). */
  sentAtMs: number
  /** The author as written in the export; null for system lines. */
  sender: string | null
  /** Continuation lines joined with a line feed; empty for media-only and deleted lines. */
  text: string
  /** The line stood for an attachment (its file name when the export gives one). */
  media?: { name: string | null }
  edited?: true
  deleted?: true
}

export interface ParseResult {
  /** In file order. */
  messages: ParsedMessage[]
  /** Distinct non-null senders in order of first appearance. */
  senders: string[]
  dateOrder: DateOrder
}

/** A recognised line header. */
interface Header {
  /** The three date parts as read, and their digits (ASCII). */
  a: number
  b: number
  c: number
  digits: [string, string, string]
  hour: number
  minute: number
  second: number
  /** null without a day-half marker. */
  evening: boolean | null
  /** What follows the header in the line as read. */
  rest: string
}

/** Only this many characters of a line are looked at for a header. */
const HEADER_WINDOW = 64

/** Marks dropped before a header or a name is read. */
const isMark = (c: number) => c === 0x061c || c === 0x200e || c === 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069)
const MARKS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g
const SPACES = /[\u00a0\u2007\u202f]/g

/**
 * The first characters of a line normalised for reading a header, with `at[i]` the position in the
 * line just after the character that gave normalised character i - 1 (`at[0]` is 0). Marks are
 * dropped; Arabic-Indic digits become ASCII; the Arabic comma becomes ","; no-break spaces become " ".
 */
function normalise(line: string): { text: string; at: number[] } | null {
  const end = Math.min(line.length, HEADER_WINDOW)
  // Most lines are plain ASCII at their start: nothing to map.
  let plain = true
  for (let i = 0; i < end; i++) {
    if (line.charCodeAt(i) >= 0x80) {
      plain = false
      break
    }
  }
  if (plain) return null
  let text = ''
  const at = [0]
  for (let i = 0; i < end; i++) {
    const c = line.charCodeAt(i)
    if (isMark(c)) {
      // A dropped mark right after the header stays with the rest of the line.
      continue
    }
    if (c >= 0x0660 && c <= 0x0669) text += String.fromCharCode(0x30 + c - 0x0660)
    else if (c >= 0x06f0 && c <= 0x06f9) text += String.fromCharCode(0x30 + c - 0x06f0)
    else if (c === 0x060c) text += ','
    else if (c === 0x00a0 || c === 0x2007 || c === 0x202f) text += ' '
    else text += line[i]
    at.push(i + 1)
  }
  return { text, at }
}

const DATE_TIME = String.raw`(\d{1,4})[./-](\d{1,2})[./-](\d{1,4}),? (\d{1,2})[:.](\d{2})(?:[:.](\d{2}))? ?([aApP]\.? ?[mM]\.?|ص|م)?`
const BRACKET = new RegExp(String.raw`^\[${DATE_TIME}\] ?`)
const DASH = new RegExp(String.raw`^${DATE_TIME} ?[-–] `)

/** Whether a line can start a header at all: cheaper than the expressions for most continuation lines. */
function mayStartHeader(line: string): boolean {
  for (let i = 0; i < line.length && i < HEADER_WINDOW; i++) {
    const c = line.charCodeAt(i)
    if (isMark(c)) continue
    return c === 0x5b || (c >= 0x30 && c <= 0x39) || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06f0 && c <= 0x06f9)
  }
  return false
}

/** The header of a line, or null when the line does not start with one. */
export function readHeader(line: string): Header | null {
  if (!mayStartHeader(line)) return null
  const norm = normalise(line)
  const head = norm ? norm.text : line.length > HEADER_WINDOW ? line.slice(0, HEADER_WINDOW) : line
  const m = BRACKET.exec(head) ?? DASH.exec(head)
  if (!m) return null
  const hour = Number(m[4])
  const minute = Number(m[5])
  const second = m[6] === undefined ? 0 : Number(m[6])
  const marker = m[7]
  if (minute > 59 || second > 59) return null
  if (marker === undefined ? hour > 23 : hour < 1 || hour > 12) return null
  const end = m[0].length
  const restStart = norm ? norm.at[end]! : end
  let evening: boolean | null = null
  if (marker !== undefined) {
    const key = marker.toLowerCase().replace(/[.\s]/g, '')
    evening = !(key === 'am' || key === 'ص')
  }
  return {
    a: Number(m[1]),
    b: Number(m[2]),
    c: Number(m[3]),
    digits: [m[1]!, m[2]!, m[3]!],
    hour,
    minute,
    second,
    evening,
    rest: line.slice(restStart),
  }
}

// ---- dates ----

type Triple = readonly [number, number, number]

function daysIn(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28
  return month === 4 || month === 6 || month === 9 || month === 11 ? 30 : 31
}

/** The (year, month, day) of a triple read in an order, or null when that reading is no valid date. */
export function readDate([a, b, c]: Triple, order: DateOrder): [number, number, number] | null {
  let [y, m, d] = order === 'ymd' ? [a, b, c] : order === 'dmy' ? [c, b, a] : [c, a, b]
  if (y < 100) y += 2000
  if (y < 2009 || y > 2100 || m < 1 || m > 12 || d < 1 || d > daysIn(y, m)) return null
  return [y, m, d]
}

/** How often a validly read date is earlier than the validly read date before it. */
function stepsBack(triples: readonly Triple[], order: DateOrder): number {
  let previous = -1
  let steps = 0
  for (const t of triples) {
    const date = readDate(t, order)
    if (!date) continue
    const key = date[0] * 10000 + date[1] * 100 + date[2]
    if (key < previous) steps++
    previous = key
  }
  return steps
}

/** The date order of a file, from the date triples of all its headers and whether any has a marker. */
export function pickDateOrder(triples: readonly Triple[], anyMarker: boolean): DateOrder {
  if (triples.length > 0 && triples.every((t) => t[0] > 31)) return 'ymd'
  const dmy = triples.every((t) => readDate(t, 'dmy') !== null)
  const mdy = triples.every((t) => readDate(t, 'mdy') !== null)
  if (dmy !== mdy) return dmy ? 'dmy' : 'mdy'
  const backDmy = stepsBack(triples, 'dmy')
  const backMdy = stepsBack(triples, 'mdy')
  if (backDmy !== backMdy) return backDmy < backMdy ? 'dmy' : 'mdy'
  return anyMarker && triples.length > 0 && triples.every((t) => t[2] < 100) ? 'mdy' : 'dmy'
}

// ---- messages ----

const LEADING_LRM = /^[\u200e\u200f]+/
const LEADING_SPACE_LRM = /^[\s\u200e\u200f]+/
const MAX_NAME = 60

function splitSender(rest: string): { sender: string | null; text: string } {
  const at = rest.indexOf(': ')
  if (at <= 0) return { sender: null, text: rest.replace(LEADING_SPACE_LRM, '') }
  const name = rest.slice(0, at).replace(MARKS, '').replace(SPACES, ' ').trim()
  if (name === '' || [...name].length > MAX_NAME) return { sender: null, text: rest }
  return { sender: name, text: rest.slice(at + 2).replace(LEADING_LRM, '') }
}

const EDITED = /[\s\u200e\u200f]*<(?:this message was edited|تم تعديل هذه الرسالة)>[\s\u200e\u200f]*$/i
const MEDIA_OMITTED = [
  /^<media omitted>$/i,
  /^<(?:تم استبعاد الوسائط|الوسائط محذوفة|میدیا لابرا)>$/,
  /^(?:image|video|audio|sticker|gif|document|contact card) omitted$/i,
  /^(?:تم حذف|تم استبعاد) (?:الصورة|الفيديو|الصوت|الملصق|المستند)$/,
]
const ATTACHED = /^<(?:attached|مرفق): ([^]*)>$/i
const FILE_ATTACHED = /^(.*\.[\p{L}\p{N}]{2,5}) \((?:file attached|ملف مرفق)\)(?:\n([^]*))?$/iu
const DELETED = /^(?:this message was deleted|you deleted this message|تم حذف هذه الرسالة|لقد حذفت هذه الرسالة)$/i

/** A message from its sender and text: WhatsApp's markers for edits, media and deletions read. */
export function classify(sentAtMs: number, sender: string | null, raw: string): ParsedMessage {
  let text = raw.trimEnd()
  let edited = false
  const mark = EDITED.exec(text)
  if (mark) {
    text = text.slice(0, mark.index).trimEnd()
    edited = true
  }
  const out: ParsedMessage = { sentAtMs, sender, text }
  if (edited) out.edited = true
  const s = text.replace(MARKS, '').trim()
  let m: RegExpExecArray | null
  if (MEDIA_OMITTED.some((re) => re.test(s))) {
    out.text = ''
    out.media = { name: null }
  } else if ((m = ATTACHED.exec(s))) {
    out.text = ''
    out.media = { name: m[1]!.trim() }
  } else if ((m = FILE_ATTACHED.exec(s))) {
    out.text = (m[2] ?? '').trim()
    out.media = { name: m[1]! }
  } else if (DELETED.test(s)) {
    out.text = ''
    out.deleted = true
  }
  return out
}

/** A header with the lines that follow it. */
interface Block {
  header: Header
  lines: string[] | null
}

/** Lines between yields of a sliced parse. */
const LINES_PER_STEP = 4096

/** What the parse asks its driver for: the next piece of text (null at the end), or a pause. */
type Ask = 'piece' | 'pause'

/**
 * The parse as steps over text that arrives in pieces: it asks for each piece and, every few
 * thousand lines, for a pause, so that a caller can spread a large file over many tasks of the page.
 */
function* parseSteps(): Generator<Ask, ParseResult, string | null> {
  const blocks: Block[] = []
  let current: Block | null = null
  let counted = 0
  const take = (line: string) => {
    const header = readHeader(line)
    if (header) {
      current = { header, lines: null }
      blocks.push(current)
    } else if (current) {
      ;((current as Block).lines ??= []).push(line)
    }
  }
  // Lines end at CR LF, CR or LF; a leading byte order mark is dropped. A line can span pieces, and
  // so can a CR LF.
  const breaks = /\r\n?|\n/g
  let carry = ''
  let first = true
  let afterCr = false
  for (;;) {
    let piece = yield 'piece'
    if (piece === null) break
    if (first && piece.length > 0) {
      if (piece.charCodeAt(0) === 0xfeff) piece = piece.slice(1)
      first = false
    }
    let from = 0
    if (afterCr && piece.charCodeAt(0) === 0x0a) from = 1
    afterCr = false
    breaks.lastIndex = from
    for (;;) {
      const br = breaks.exec(piece)
      if (!br) break
      const part = piece.slice(from, br.index)
      take(carry === '' ? part : carry + part)
      carry = ''
      from = br.index + br[0].length
      if (br[0] === '\r' && from === piece.length) afterCr = true
      if (++counted % LINES_PER_STEP === 0) yield 'pause'
    }
    carry += piece.slice(from)
  }
  take(carry)

  const triples = blocks.map((b) => [b.header.a, b.header.b, b.header.c] as const)
  const dateOrder = pickDateOrder(
    triples,
    blocks.some((b) => b.header.evening !== null),
  )
  // Messages are built first and classified at the end: a header with an invalid date adds its text
  // to the message before it, which is then read as a whole.
  const raw: { sentAtMs: number; sender: string | null; text: string }[] = []
  const senders: string[] = []
  const known = new Set<string>()
  for (let i = 0; i < blocks.length; i++) {
    if (i % LINES_PER_STEP === LINES_PER_STEP - 1) yield 'pause'
    const { header: h, lines } = blocks[i]!
    const date = readDate([h.a, h.b, h.c], dateOrder)
    if (!date) {
      const previous = raw[raw.length - 1]
      if (!previous) continue
      const head = `${h.digits.join('/')} ${h.hour}:${String(h.minute).padStart(2, '0')} ${h.rest.trim()}`
      previous.text += lines ? `\n${head}\n${lines.join('\n')}` : `\n${head}`
      continue
    }
    const hour = h.evening === null ? h.hour : (h.hour % 12) + (h.evening ? 12 : 0)
    const sentAtMs = Date.UTC(date[0], date[1] - 1, date[2], hour, h.minute, h.second)
    const { sender, text } = splitSender(h.rest)
    raw.push({ sentAtMs, sender, text: lines ? `${text}\n${lines.join('\n')}` : text })
    if (sender !== null && !known.has(sender)) {
      known.add(sender)
      senders.push(sender)
    }
  }
  const messages: ParsedMessage[] = new Array(raw.length)
  for (let i = 0; i < raw.length; i++) {
    if (i % LINES_PER_STEP === LINES_PER_STEP - 1) yield 'pause'
    const m = raw[i]!
    messages[i] = classify(m.sentAtMs, m.sender, m.text)
  }
  return { messages, senders, dateOrder }
}

/** The messages, senders and date order of an export's text. */
export function parseWhatsAppExport(text: string): ParseResult {
  const steps = parseSteps()
  const pieces = [text]
  let step = steps.next()
  while (!step.done) step = steps.next(step.value === 'piece' ? (pieces.shift() ?? null) : null)
  return step.value
}

/**
 * The same parse over text in pieces (as `chatTextPieces` reads them), spread over tasks: it gives
 * the page back its event loop whenever `slicer` says so.
 */
export async function parseWhatsAppExportSliced(text: string | AsyncIterable<string>, slicer: Slicer = nextSlice()): Promise<ParseResult> {
  const pieces = typeof text === 'string' ? null : text[Symbol.asyncIterator]()
  let whole: string | null = typeof text === 'string' ? text : null
  const steps = parseSteps()
  let step = steps.next()
  while (!step.done) {
    if (step.value === 'pause') {
      await slicer.maybePause()
      step = steps.next(null)
      continue
    }
    let piece: string | null
    if (pieces) {
      const got = await pieces.next()
      piece = got.done ? null : got.value
    } else {
      piece = whole
      whole = null
    }
    step = steps.next(piece)
  }
  return step.value
}

// ---- the chat's name ----

const NAME_PREFIXES = /^(?:whatsapp chat with|whatsapp chat -|محادثة واتساب مع|دردشة واتساب مع|چاتی واتسئاپ لەگەڵ)\s*([^]*)$/i

/** The chat partner's or group's name from an export's file name, or null when it names none. */
export function chatNameFromFileName(fileName: string): string | null {
  const base = fileName.replace(/^.*[\\/]/, '').replace(/\.(?:txt|zip)$/i, '')
  const m = NAME_PREFIXES.exec(base.replace(MARKS, '').trim())
  const name = m?.[1]?.trim()
  return name ? name : null
}
