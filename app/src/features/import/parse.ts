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
  /** How many messages were cut at MAX_MESSAGE_CHARS. */
  shortened: number
}

/** A recognised line header. */
interface Header {
  /** The three date parts as read, and how many digits each was written with (3 bits each). */
  a: number
  b: number
  c: number
  widths: number
  hour: number
  minute: number
  second: number
  /** null without a day-half marker. */
  evening: boolean | null
  /** Where what follows the header starts, in the text read. */
  restStart: number
}

/** Only this many characters of a line are looked at for a header. */
const HEADER_WINDOW = 64

/** Marks dropped before a header or a name is read. */
const isMark = (c: number) => c === 0x061c || c === 0x200e || c === 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069)
const MARKS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g
const SPACES = /[\u00a0\u2007\u202f]/g

/** Whether a character can stand in a header before normalising, and whether it needs normalising. */
function headerChar(c: number): 0 | 1 | 2 {
  // ASCII: digits . / - , : space [ ] and the letters of "am" and "pm".
  if (c < 0x80) {
    return (c >= 0x30 && c <= 0x3a) ||
      c === 0x2e ||
      c === 0x2f ||
      c === 0x2d ||
      c === 0x2c ||
      c === 0x20 ||
      c === 0x5b ||
      c === 0x5d ||
      c === 0x61 ||
      c === 0x41 ||
      c === 0x70 ||
      c === 0x50 ||
      c === 0x6d ||
      c === 0x4d
      ? 1
      : 0
  }
  if (isMark(c) || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06f0 && c <= 0x06f9)) return 2
  if (c === 0x060c || c === 0x00a0 || c === 0x2007 || c === 0x202f) return 2
  // The en dash and the Arabic day-half letters are read as they are.
  return c === 0x2013 || c === 0x0635 || c === 0x0645 ? 1 : 0
}

/**
 * The start of the line at `from` normalised for reading a header (up to the first character that no
 * header holds, and at most 64 characters), with `at[i]` the offset in the line just after the
 * character that gave normalised character i - 1 (`at[0]` is 0); null when it needs no normalising.
 * Marks are dropped; Arabic-Indic digits become ASCII; the Arabic comma becomes ","; no-break spaces
 * become " ".
 */
function normalise(text: string, from: number, to: number): { text: string; at: number[] } | null {
  const window = Math.min(to, from + HEADER_WINDOW)
  let end = from
  let mapped = false
  for (; end < window; end++) {
    const kind = headerChar(text.charCodeAt(end))
    if (kind === 0) break
    if (kind === 2) mapped = true
  }
  if (!mapped) return null
  let out = ''
  const at = [0]
  // One character more than the header can hold, so that the expressions see where it ends.
  const last = Math.min(window, end + 1)
  for (let i = from; i < last; i++) {
    const c = text.charCodeAt(i)
    if (isMark(c)) continue
    if (c >= 0x0660 && c <= 0x0669) out += String.fromCharCode(0x30 + c - 0x0660)
    else if (c >= 0x06f0 && c <= 0x06f9) out += String.fromCharCode(0x30 + c - 0x06f0)
    else if (c === 0x060c) out += ','
    else if (c === 0x00a0 || c === 0x2007 || c === 0x202f) out += ' '
    else out += text[i]
    at.push(i + 1 - from)
  }
  return { text: out, at }
}

const DATE_TIME = String.raw`(\d{1,4})[./-](\d{1,2})[./-](\d{1,4}),? (\d{1,2})[:.](\d{2})(?:[:.](\d{2}))? ?([aApP]\.? ?[mM]\.?|ص|م)?`
// Sticky: they read at the position they are set to. Neither can reach past the end of a line.
const BRACKET = new RegExp(String.raw`\[${DATE_TIME}\] ?`, 'y')
const DASH = new RegExp(String.raw`${DATE_TIME} ?[-–] `, 'y')

/** Whether a line can start a header at all: cheaper than the expressions for most continuation lines. */
function mayStartHeader(text: string, from: number, to: number): boolean {
  for (let i = from; i < to && i < from + HEADER_WINDOW; i++) {
    const c = text.charCodeAt(i)
    if (isMark(c)) continue
    return c === 0x5b || (c >= 0x30 && c <= 0x39) || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06f0 && c <= 0x06f9)
  }
  return false
}

function matchAt(text: string, at: number): RegExpExecArray | null {
  BRACKET.lastIndex = at
  const m = BRACKET.exec(text)
  if (m) return m
  DASH.lastIndex = at
  return DASH.exec(text)
}

/** The header of the line from `from` to `to` in `text`, or null when the line does not start with one. */
function readHeader(text: string, from: number, to: number): Header | null {
  if (!mayStartHeader(text, from, to)) return null
  const norm = normalise(text, from, to)
  // A line that needs no normalising is read where it is: no header is longer than the window.
  const m = norm ? matchAt(norm.text, 0) : matchAt(text, from)
  if (!m) return null
  const hour = Number(m[4])
  const minute = Number(m[5])
  const second = m[6] === undefined ? 0 : Number(m[6])
  const marker = m[7]
  if (minute > 59 || second > 59) return null
  if (marker === undefined ? hour > 23 : hour < 1 || hour > 12) return null
  const end = m[0].length
  let evening: boolean | null = null
  if (marker !== undefined) {
    const key = marker.toLowerCase().replace(/[.\s]/g, '')
    evening = !(key === 'am' || key === 'ص')
  }
  return {
    a: Number(m[1]),
    b: Number(m[2]),
    c: Number(m[3]),
    widths: m[1]!.length | (m[2]!.length << 3) | (m[3]!.length << 6),
    hour,
    minute,
    second,
    evening,
    restStart: norm ? from + norm.at[end]! : from + end,
  }
}

// ---- dates ----

type Triple = readonly [number, number, number]

function daysIn(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28
  return month === 4 || month === 6 || month === 9 || month === 11 ? 30 : 31
}

/** A triple read in an order as year·10000 + month·100 + day, or -1 when that reading is no valid date. */
function dateKey(a: number, b: number, c: number, order: DateOrder): number {
  let y = order === 'ymd' ? a : c
  const m = order === 'mdy' ? a : b
  const d = order === 'ymd' ? c : order === 'dmy' ? a : b
  if (y < 100) y += 2000
  if (y < 2009 || y > 2100 || m < 1 || m > 12 || d < 1 || d > daysIn(y, m)) return -1
  return y * 10000 + m * 100 + d
}

/** The (year, month, day) of a triple read in an order, or null when that reading is no valid date. */
export function readDate([a, b, c]: Triple, order: DateOrder): [number, number, number] | null {
  const key = dateKey(a, b, c, order)
  return key < 0 ? null : [Math.floor(key / 10000), Math.floor(key / 100) % 100, key % 100]
}

/** What the choice of the date order needs to know of a file's headers, gathered header by header. */
class DateOrderVotes {
  private count = 0
  private allYearFirst = true
  private allDmy = true
  private allMdy = true
  private allShortThird = true
  private marker = false
  private lastDmy = -1
  private lastMdy = -1
  private backDmy = 0
  private backMdy = 0

  add(a: number, b: number, c: number, marker: boolean): void {
    this.count++
    if (a <= 31) this.allYearFirst = false
    if (c >= 100) this.allShortThird = false
    if (marker) this.marker = true
    // Steps back: a validly read date earlier than the validly read date before it.
    const dmy = dateKey(a, b, c, 'dmy')
    if (dmy < 0) this.allDmy = false
    else {
      if (dmy < this.lastDmy) this.backDmy++
      this.lastDmy = dmy
    }
    const mdy = dateKey(a, b, c, 'mdy')
    if (mdy < 0) this.allMdy = false
    else {
      if (mdy < this.lastMdy) this.backMdy++
      this.lastMdy = mdy
    }
  }

  pick(anyMarker = this.marker): DateOrder {
    if (this.count > 0 && this.allYearFirst) return 'ymd'
    if (this.allDmy !== this.allMdy) return this.allDmy ? 'dmy' : 'mdy'
    if (this.backDmy !== this.backMdy) return this.backDmy < this.backMdy ? 'dmy' : 'mdy'
    return anyMarker && this.count > 0 && this.allShortThird ? 'mdy' : 'dmy'
  }
}

/** The date order of a file, from the date triples of all its headers and whether any has a marker. */
export function pickDateOrder(triples: readonly Triple[], anyMarker: boolean): DateOrder {
  const votes = new DateOrderVotes()
  for (const [a, b, c] of triples) votes.add(a, b, c, false)
  return votes.pick(anyMarker)
}

// ---- messages ----

const MAX_NAME = 60

const isSpaceOrLrm = (c: number) =>
  c === 0x200e ||
  c === 0x200f ||
  c === 0x20 ||
  c === 0x09 ||
  c === 0x0b ||
  c === 0x0c ||
  c === 0xa0 ||
  c === 0xfeff ||
  (c >= 0x2000 && c <= 0x200a) ||
  c === 0x1680 ||
  c === 0x2028 ||
  c === 0x2029 ||
  c === 0x202f ||
  c === 0x205f ||
  c === 0x3000

/**
 * The sender and text of a message from what follows its header: its first line up to `lineEnd`, and
 * its continuation lines after that.
 */
function splitSender(raw: string, lineEnd: number): { sender: string | null; text: string } {
  const at = raw.indexOf(': ')
  if (at <= 0 || at >= lineEnd) {
    let i = 0
    while (i < lineEnd && isSpaceOrLrm(raw.charCodeAt(i))) i++
    return { sender: null, text: i === 0 ? raw : raw.slice(i) }
  }
  let name = raw.slice(0, at)
  if (name.length > 0 && name.charCodeAt(0) >= 0x80) name = name.replace(MARKS, '').replace(SPACES, ' ')
  else if (/[\u00a0\u061c\u2007\u200e\u200f\u202a-\u202f\u2066-\u2069]/.test(name)) name = name.replace(MARKS, '').replace(SPACES, ' ')
  name = name.trim()
  if (name === '' || (name.length > MAX_NAME && [...name].length > MAX_NAME)) return { sender: null, text: raw }
  let i = at + 2
  while (i < raw.length && (raw.charCodeAt(i) === 0x200e || raw.charCodeAt(i) === 0x200f)) i++
  return { sender: name, text: raw.slice(i) }
}

const EDITED_MARKERS = ['<this message was edited>', '<تم تعديل هذه الرسالة>']
const MEDIA_OMITTED = [
  /^<media omitted>$/i,
  /^<(?:تم استبعاد الوسائط|الوسائط محذوفة|میدیا لابرا)>$/,
  /^(?:image|video|audio|sticker|gif|document|contact card) omitted$/i,
  /^(?:تم حذف|تم استبعاد) (?:الصورة|الفيديو|الصوت|الملصق|المستند)$/,
]
const ATTACHED = /^<(?:attached|مرفق): ([^]*)>$/i
const FILE_ATTACHED = /^(.*\.[\p{L}\p{N}]{2,5}) \((?:file attached|ملف مرفق)\)(?:\n([^]*))?$/iu
/** Longer than every marker without "<" or "(", marks and spaces around it included. */
const SHORT_MARKER = 64
const HAS_MARK = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/
const DELETED = /^(?:this message was deleted|you deleted this message|تم حذف هذه الرسالة|لقد حذفت هذه الرسالة)$/i

/** White space as trimming sees it, and the two direction marks. */
const isBlank = (c: number) =>
  c === 0x20 ||
  (c >= 0x09 && c <= 0x0d) ||
  c === 0xa0 ||
  c === 0x1680 ||
  (c >= 0x2000 && c <= 0x200a) ||
  c === 0x200e ||
  c === 0x200f ||
  c === 0x2028 ||
  c === 0x2029 ||
  c === 0x202f ||
  c === 0x205f ||
  c === 0x3000 ||
  c === 0xfeff

/**
 * Where the edited marker at the end of a text begins, with the white space and marks before it, or
 * -1. Read back from the end: an expression that looks for the marker after any run of white space
 * tries that run again from each of its characters, which takes seconds on a long run.
 */
function editedAt(text: string): number {
  let end = text.length
  while (end > 0 && isBlank(text.charCodeAt(end - 1))) end--
  if (end === 0 || text.charCodeAt(end - 1) !== 0x3e) return -1
  for (const marker of EDITED_MARKERS) {
    let at = end - marker.length
    if (at < 0 || text.slice(at, end).toLowerCase() !== marker) continue
    while (at > 0 && isBlank(text.charCodeAt(at - 1))) at--
    return at
  }
  return -1
}

/** A message from its sender and text: WhatsApp's markers for edits, media and deletions read. */
export function classify(sentAtMs: number, sender: string | null, raw: string): ParsedMessage {
  let text = raw.trimEnd()
  let edited = false
  // Every marker holds "<" or "(", or is short: most texts need no expression run over them.
  const angle = text.includes('<')
  const mark = angle ? editedAt(text) : -1
  if (mark >= 0) {
    text = text.slice(0, mark).trimEnd()
    edited = true
  }
  const out: ParsedMessage = { sentAtMs, sender, text }
  if (edited) out.edited = true
  const short = text.length <= SHORT_MARKER
  const paren = text.includes('(')
  if (!angle && !short && !paren) return out
  const s = HAS_MARK.test(text) ? text.replace(MARKS, '').trim() : text.trim()
  let m: RegExpExecArray | null
  if (s.length <= SHORT_MARKER && MEDIA_OMITTED.some((re) => re.test(s))) {
    out.text = ''
    out.media = { name: null }
  } else if (angle && (m = ATTACHED.exec(s))) {
    out.text = ''
    out.media = { name: m[1]!.trim() }
  } else if (paren && (m = FILE_ATTACHED.exec(s))) {
    out.text = (m[2] ?? '').trim()
    out.media = { name: m[1]! }
  } else if (s.length <= SHORT_MARKER && DELETED.test(s)) {
    out.text = ''
    out.deleted = true
  }
  return out
}

/**
 * The longest message text kept. No chat message comes near it; a damaged or hand-made file can hold
 * a line of megabytes, which is cut here and ends in "…", so that one line costs neither the parse
 * nor the screens that show it more than any message does.
 */
export const MAX_MESSAGE_CHARS = 131_072

/** What a cut text ends in. */
export const CUT_MARK = '\u2026'

/** A message being read: what follows its header so far, at most MAX_MESSAGE_CHARS of it. */
interface Open {
  /** Its text in earlier pieces, joined as they stand (line feeds between lines included). */
  parts: string[] | null
  /** Characters in `parts`. */
  held: number
  /** Its text in the current piece: from `from` to `end` (no text there yet when `end` is -1). */
  from: number
  end: number
  /** Text beyond the longest kept was left out. */
  cut: boolean
}

/**
 * The headers of a file, kept as numbers until the date order is known (a file holds hundreds of
 * thousands of them: one object each would keep the page's collector busy).
 */
class HeaderTable {
  private static readonly WIDTH = 8
  /** Rows per chunk (a power of two): the table grows by chunks and never copies what it holds, so a
   * long export's table grows without a pause of the page's thread. */
  private static readonly CHUNK_BITS = 14
  private readonly chunks: Int32Array[] = []
  length = 0

  push(h: Header): void {
    const W = HeaderTable.WIDTH
    const row = this.length & ((1 << HeaderTable.CHUNK_BITS) - 1)
    if (row === 0) this.chunks.push(new Int32Array((1 << HeaderTable.CHUNK_BITS) * W))
    const d = this.chunks[this.chunks.length - 1]!
    const at = row * W
    this.length++
    d[at] = h.a
    d[at + 1] = h.b
    d[at + 2] = h.c
    d[at + 3] = h.widths
    d[at + 4] = h.hour
    d[at + 5] = h.minute
    d[at + 6] = h.second
    d[at + 7] = h.evening === null ? -1 : h.evening ? 1 : 0
  }

  at(i: number): Omit<Header, 'restStart'> {
    const d = this.chunks[i >> HeaderTable.CHUNK_BITS]!
    const at = (i & ((1 << HeaderTable.CHUNK_BITS) - 1)) * HeaderTable.WIDTH
    const evening = d[at + 7]!
    return {
      a: d[at]!,
      b: d[at + 1]!,
      c: d[at + 2]!,
      widths: d[at + 3]!,
      hour: d[at + 4]!,
      minute: d[at + 5]!,
      second: d[at + 6]!,
      evening: evening < 0 ? null : evening === 1,
    }
  }
}

/** Lines between pauses of a sliced parse. */
const LINES_PER_STEP = 256

/** What the parse asks its driver for: the next piece of text (null at the end), or a pause. */
type Ask = 'piece' | 'pause'

/** As much of a line as tells whether it starts with a header: the header window and one more. */
const LINE_HEAD = HEADER_WINDOW + 1

/** A piece of text to read: its lines up to `upto`, the first of them the rest of an earlier one when `midLine`. */
export interface LinePiece {
  text: string
  upto: number
  midLine: boolean
}

/**
 * Text that arrives in pieces, handed on piece by piece with every line start readable: a line start
 * is held back only while less of it has come than tells a header by (at most 65 characters, and a
 * final CR that may begin a CR LF). A longer line goes on into the next piece as the rest of a line,
 * so that however long it is, no part of it is held, copied or searched again: reading is linear in
 * the text.
 */
export class LineReader {
  private held = ''
  private midLine = false
  private first = true

  /** The characters waiting for the next piece. */
  get holding(): number {
    return this.held.length
  }

  /** The next piece to read, given the next piece of text, or null at its end. */
  next(piece: string | null): LinePiece {
    let text = this.held === '' ? (piece ?? '') : this.held + (piece ?? '')
    if (this.first && text.length > 0) {
      if (text.charCodeAt(0) === 0xfeff) text = text.slice(1)
      this.first = false
    }
    const midLine = this.midLine
    if (piece === null) {
      this.held = ''
      this.midLine = false
      return { text, upto: text.length, midLine }
    }
    const end = text.length > 0 && text.charCodeAt(text.length - 1) === 0x0d ? text.length - 1 : text.length
    const lastBreak = end === 0 ? -1 : Math.max(text.lastIndexOf('\n', end - 1), text.lastIndexOf('\r', end - 1))
    if (lastBreak < 0 && midLine) {
      // All of it goes on the line begun before.
      this.held = text.slice(end)
      return { text, upto: end, midLine }
    }
    const lineStart = lastBreak + 1
    if (end - lineStart < LINE_HEAD) {
      this.held = text.slice(lineStart)
      this.midLine = false
      return { text, upto: lineStart, midLine }
    }
    this.held = text.slice(end)
    this.midLine = true
    return { text, upto: end, midLine }
  }
}

/** Adds `text` from `from` to `to` to a message, as a line of its own when `newLine`, up to the longest kept. */
function extend(open: Open, text: string, from: number, to: number, newLine: boolean): void {
  if (open.cut) return
  let start = open.from
  if (open.end < 0) {
    // Its first text in this piece.
    start = from
    if (newLine) {
      if (open.held >= MAX_MESSAGE_CHARS) {
        open.cut = true
        return
      }
      ;(open.parts ??= []).push('\n')
      open.held++
    }
  }
  let end = to
  const room = MAX_MESSAGE_CHARS - open.held
  if (end - start > room) {
    end = start + room
    // Not between the two halves of a surrogate pair.
    const c = text.charCodeAt(end - 1)
    if (end > start && c >= 0xd800 && c <= 0xdbff) end--
    open.cut = true
  }
  open.from = start
  open.end = end
}

/** Moves what a message has in the current piece to its earlier pieces. */
function flush(open: Open, text: string): void {
  if (open.end < 0) return
  ;(open.parts ??= []).push(text.slice(open.from, open.end))
  open.held += open.end - open.from
  open.end = -1
}

/** What followed a header, its line breaks made line feeds, "…" at its end when it was cut. */
function textOf(open: Open, text: string): string {
  let raw: string
  if (open.parts === null) raw = open.end >= 0 ? text.slice(open.from, open.end) : ''
  else {
    flush(open, text)
    raw = open.parts.length === 1 ? open.parts[0]! : open.parts.join('')
  }
  if (raw.includes('\r')) raw = raw.replace(/\r\n?/g, '\n')
  return open.cut ? raw + CUT_MARK : raw
}

/** A header's fields that the messages are built from. */
type HeaderFields = Omit<Header, 'restStart'>

/**
 * Messages built header by header once the date order is known: each header with what followed it
 * (`raw`, and whether it was cut while reading). A header whose date is invalid in that order adds its
 * text to the message before it, so a message is handed to `emit` when the next valid header (or the
 * end) comes. Holds one message at a time, whatever the length of the file.
 */
class MessageBuilder {
  readonly senders: string[] = []
  shortened = 0
  private readonly known = new Map<string, string>()
  // The message being built: its time, sender and text, what invalid-date headers added to it, and
  // whether text was left out (while reading, or here) and it can take no more.
  private building = false
  private sentAt = 0
  private author: string | null = null
  private body = ''
  private added: string[] | null = null
  private length = 0
  private cut = false
  private full = false

  constructor(
    private readonly order: DateOrder,
    private readonly emit: (message: ParsedMessage) => void,
  ) {}

  add(h: HeaderFields, raw: string, rawCut: boolean): void {
    const nl = raw.indexOf('\n')
    const firstLineEnd = nl < 0 ? raw.length : nl
    const key = dateKey(h.a, h.b, h.c, this.order)
    if (key < 0) {
      if (!this.building || this.full) return
      const part = (n: number, shift: number) => String(n).padStart((h.widths >> shift) & 7, '0')
      const head = `${part(h.a, 0)}/${part(h.b, 3)}/${part(h.c, 6)} ${h.hour}:${String(h.minute).padStart(2, '0')} ${raw.slice(0, firstLineEnd).trim()}`
      let more = nl < 0 ? `\n${head}` : `\n${head}${raw.slice(nl)}`
      if (rawCut) this.cut = true
      if (this.length + more.length > MAX_MESSAGE_CHARS) {
        let end = MAX_MESSAGE_CHARS - this.length
        if (end <= 0) more = this.added === null && this.body.endsWith(CUT_MARK) ? '' : CUT_MARK
        else {
          const c = more.charCodeAt(end - 1)
          if (c >= 0xd800 && c <= 0xdbff) end--
          more = more.slice(0, end) + CUT_MARK
        }
        this.cut = true
        this.full = true
      }
      ;(this.added ??= []).push(more)
      this.length += more.length
      return
    }
    this.finish()
    const hour = h.evening === null ? h.hour : (h.hour % 12) + (h.evening ? 12 : 0)
    const sentAtMs = Date.UTC(Math.floor(key / 10000), (Math.floor(key / 100) % 100) - 1, key % 100, hour, h.minute, h.second)
    const split = splitSender(raw, firstLineEnd)
    // One string per sender, however many lines they wrote.
    let sender = split.sender
    if (sender !== null) {
      const seen = this.known.get(sender)
      if (seen === undefined) {
        this.known.set(sender, sender)
        this.senders.push(sender)
      } else sender = seen
    }
    this.building = true
    this.sentAt = sentAtMs
    this.author = sender
    this.body = split.text
    this.added = null
    this.length = this.body.length
    this.cut = rawCut
    this.full = false
  }

  /** Hands on the message being built, if any. */
  finish(): void {
    if (!this.building) return
    this.building = false
    if (this.cut) this.shortened++
    this.emit(classify(this.sentAt, this.author, this.added ? this.body + this.added.join('') : this.body))
  }
}

/**
 * What a reading of the text does with each header and the text that followed it: keep them all to
 * build the messages once the date order is known (`whole`), only count the date order's votes
 * (`votes`), or build the messages at once in a date order already known (`build`).
 */
type Reading = { kind: 'whole' } | { kind: 'votes' } | { kind: 'build'; builder: MessageBuilder }

/**
 * The parse as steps over text that arrives in pieces: it asks for each piece and, every few hundred
 * lines, for a pause, so that a caller can spread a large file over many tasks. Lines are found in
 * place: only a message's text is cut out of the piece, once. Answers the date order the headers vote
 * for, and with `whole` the messages too.
 */
function* parseSteps(
  reading: Reading,
): Generator<Ask, { dateOrder: DateOrder; messages: ParsedMessage[] | null; builder: MessageBuilder | null }, string | null> {
  const headers = reading.kind === 'whole' ? new HeaderTable() : null
  const raws: string[] = []
  /** The messages whose text was cut while reading, by header. */
  const cutRaws = new Set<number>()
  const votes = new DateOrderVotes()
  const reader = new LineReader()
  const builder = reading.kind === 'build' ? reading.builder : null
  let open: Open | null = null
  let openHeader: Header | null = null
  let lines = 0
  // Lines end at CR LF, CR or LF.
  const breaks = /\r\n?|\n/g
  const close = (message: Open, text: string) => {
    if (reading.kind === 'votes') return
    const raw = textOf(message, text)
    if (builder) builder.add(openHeader!, raw, message.cut)
    else {
      raws.push(raw)
      if (message.cut) cutRaws.add(raws.length - 1)
    }
  }
  for (;;) {
    const next = yield 'piece'
    const { text, upto, midLine } = reader.next(next)
    let from = 0
    let continuing = midLine
    breaks.lastIndex = 0
    while (from < upto || continuing) {
      const br = breaks.exec(text)
      const ended = br !== null && br.index < upto
      const lineEnd = ended ? br.index : upto
      if (continuing) {
        // The rest of a line that an earlier piece began.
        continuing = false
        if (open) extend(open, text, from, lineEnd, false)
      } else {
        const header = readHeader(text, from, lineEnd)
        if (header) {
          if (open) close(open, text)
          headers?.push(header)
          openHeader = header
          votes.add(header.a, header.b, header.c, header.evening !== null)
          if (lineEnd - header.restStart <= MAX_MESSAGE_CHARS)
            open = { parts: null, held: 0, from: header.restStart, end: lineEnd, cut: false }
          else {
            open = { parts: null, held: 0, from: header.restStart, end: -1, cut: false }
            extend(open, text, header.restStart, lineEnd, false)
          }
        } else if (open) {
          // Most lines go on a message begun in this piece, well within the longest kept.
          if (open.end >= 0 && !open.cut && open.held + lineEnd - open.from <= MAX_MESSAGE_CHARS) open.end = lineEnd
          else extend(open, text, from, lineEnd, true)
        }
      }
      if (!ended) break
      from = br.index + br[0].length
      if (++lines % LINES_PER_STEP === 0) yield 'pause'
    }
    if (next === null) {
      if (open) close(open, text)
      break
    }
    // The open message goes on in the next piece.
    if (open) flush(open, text)
  }

  const dateOrder = votes.pick()
  if (builder) builder.finish()
  if (!headers) return { dateOrder, messages: null, builder }
  const messages: ParsedMessage[] = []
  const whole = new MessageBuilder(dateOrder, (m) => messages.push(m))
  for (let i = 0; i < headers.length; i++) {
    if (i % LINES_PER_STEP === LINES_PER_STEP - 1) yield 'pause'
    const raw = raws[i]!
    raws[i] = ''
    whole.add(headers.at(i), raw, cutRaws.size > 0 && cutRaws.has(i))
  }
  whole.finish()
  return { dateOrder, messages, builder: whole }
}

/** Runs the steps over one text, without pauses. */
function runOver<T>(steps: Generator<Ask, T, string | null>, text: string): T {
  const pieces = [text]
  let step = steps.next()
  while (!step.done) step = steps.next(step.value === 'piece' ? (pieces.shift() ?? null) : null)
  return step.value
}

/** The messages, senders and date order of an export's text. */
export function parseWhatsAppExport(text: string): ParseResult {
  // As a file is read: the date order from every header first, then the messages in that order.
  const { dateOrder } = runOver(parseSteps({ kind: 'votes' }), text)
  const messages: ParsedMessage[] = []
  const builder = new MessageBuilder(dateOrder, (m) => messages.push(m))
  runOver(parseSteps({ kind: 'build', builder }), text)
  return { messages, senders: builder.senders, dateOrder, shortened: builder.shortened }
}

/** Runs the steps over text in pieces, giving the event loop back whenever `slicer` says so. */
async function runSliced<T>(steps: Generator<Ask, T, string | null>, text: string | AsyncIterable<string>, slicer: Slicer): Promise<T> {
  const pieces = typeof text === 'string' ? null : text[Symbol.asyncIterator]()
  let whole: string | null = typeof text === 'string' ? text : null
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

/**
 * The same parse over text in pieces (as `chatTextPieces` reads them), read once: every message is
 * held until the date order is known.
 */
export async function parseWhatsAppExportSliced(text: string | AsyncIterable<string>, slicer: Slicer = nextSlice()): Promise<ParseResult> {
  const { dateOrder, messages, builder } = await runSliced(parseSteps({ kind: 'whole' }), text, slicer)
  return { messages: messages!, senders: builder!.senders, dateOrder, shortened: builder!.shortened }
}

/** The date order of text in pieces: a reading that keeps nothing of the messages. */
export async function exportDateOrder(text: AsyncIterable<string>, slicer: Slicer): Promise<DateOrder> {
  return (await runSliced(parseSteps({ kind: 'votes' }), text, slicer)).dateOrder
}

/**
 * The messages of text in pieces read in a known date order, each handed to `emit` as soon as it is
 * whole (one message is held at a time); answers the senders and how many messages were cut.
 */
export async function streamMessages(
  text: AsyncIterable<string>,
  dateOrder: DateOrder,
  emit: (message: ParsedMessage) => void,
  slicer: Slicer,
): Promise<{ senders: string[]; shortened: number }> {
  const builder = new MessageBuilder(dateOrder, emit)
  await runSliced(parseSteps({ kind: 'build', builder }), text, slicer)
  return { senders: builder.senders, shortened: builder.shortened }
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
