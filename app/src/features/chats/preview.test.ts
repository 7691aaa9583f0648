import { test } from 'node:test'
import assert from 'node:assert/strict'
import type { Message, MessageAttachment } from '@/platform/api/contract/messages'
import { FSI, LRI, PDI } from '@/shared/texts/bidi'
import { boundT } from '@/shared/texts/lookup'
import { callLogMeta, callLogText, mlsPreviewText, previewText, searchText, type MlsPreviewEntry } from './preview'

const t = boundT('en')
const iso = (text: string) => LRI + text + PDI
/** A peer's text as the list draws it: in a first-strong isolate. */
const fsi = (text: string) => FSI + text + PDI
const ME = 'u-me'

function msg(over: Partial<Message> = {}): Message {
  return {
    id: 'm1',
    chatId: 'c1',
    seq: 7,
    senderId: 'u-peer',
    senderName: 'Peer',
    clientId: 'k1',
    kind: 'text',
    body: '',
    meta: null,
    forwards: 0,
    deletedAt: null,
    editedAt: null,
    createdAt: '2026-01-01T09:05:00Z',
    ...over,
  }
}

function file(kind: MessageAttachment['kind'], over: Partial<MessageAttachment> = {}): MessageAttachment {
  return { fileId: 'f', kind, name: '', mime: 'application/octet-stream', size: 1, expired: false, ...over }
}

const call = (media: string, outcome: string, durationSec: unknown = 75) => ({
  kind: 'call' as const,
  meta: { media, outcome, durationSec },
})

test('preview line: the first rule that applies', () => {
  const cases: [name: string, message: Message | undefined, want: string, mlsPreview?: string][] = [
    ['no last message', undefined, ''],
    ['deleted text', msg({ body: 'gone', deletedAt: '2026-01-01T10:00:00Z' }), '⊘ This message was deleted'],
    ['deleted call still shows deleted', msg({ ...call('audio', 'completed'), deletedAt: 'x' }), '⊘ This message was deleted'],
    ['deleted sticker still shows deleted', msg({ kind: 'sticker', meta: { emoji: '😀' }, deletedAt: 'x' }), '⊘ This message was deleted'],
    ['outgoing completed audio call', msg({ ...call('audio', 'completed'), senderId: ME }), `📞 Outgoing call · ${iso('1:15')}`],
    ['incoming completed video call', msg(call('video', 'completed', 3723)), `🎥 Incoming call · ${iso('1:02:03')}`],
    ['missed, placed by me', msg({ ...call('audio', 'missed'), senderId: ME }), '📞 No answer'],
    ['missed, placed by the peer', msg(call('video', 'missed')), '🎥 Missed call'],
    ['declined', msg(call('audio', 'declined')), '📞 Declined'],
    ['busy', msg(call('audio', 'busy')), '📞 Busy'],
    ['failed', msg(call('audio', 'failed')), '📞 Call failed'],
    ['malformed call log falls through to the body', msg({ ...call('audio', 'completed', 'long'), body: 'call' }), fsi('call')],
    ['secret chat message', msg({ kind: 'e2e' as Message['kind'], body: 'Y2lwaGVy' }), '🔒 Secret chat'],
    ['mls with preview', msg({ kind: 'mls', body: 'Y2lwaGVy' }), 'hello', 'hello'],
    ['mls without preview', msg({ kind: 'mls', body: 'Y2lwaGVy' }), '🔒 Encrypted message'],
    ['mls commit of a new group: no message to speak of', msg({ kind: 'mls_commit', body: 'Y2lwaGVy' }), ''],
    ['mls commit with preview', msg({ kind: 'mls_commit', body: 'Y2lwaGVy' }), 'hi', 'hi'],
    ['migrated', msg({ kind: 'mls_migrated', body: 'x' }), '🔒 Encrypted message'],
    ['sticker with emoji', msg({ kind: 'sticker', meta: { emoji: '🐱' } }), `${fsi('🐱')} Sticker`],
    ['sticker without emoji', msg({ kind: 'sticker', meta: { emoji: 5 } }), '🖼 Sticker'],
    ['plain text', msg({ body: 'see you' }), fsi('see you')],
    // A peer's override would draw "…admin live end"; an extra pop would end the isolate early.
    ['override in a body taken out', msg({ body: 'admin \u202Eevil\u202C end' }), fsi('admin evil end')],
    ['isolates and a stray pop in a body', msg({ body: 'a\u2067b\u2069\u2069c' }), fsi('abc')],
    ['Arabic body', msg({ body: 'مرحبا \u202Eevil' }), fsi('مرحبا evil')],
    ['body of nothing but controls', msg({ body: '\u202E\u0007' }), ''],
    ['sticker emoji from the peer', msg({ kind: 'sticker', meta: { emoji: '\u202E🐱' } }), `${fsi('🐱')} Sticker`],
    ['voice', msg({ attachment: file('voice', { durationMs: 5_000 }) }), `🎤 ${iso('0:05')}`],
    ['voice without duration', msg({ attachment: file('voice') }), `🎤 ${iso('0:00')}`],
    ['image with caption', msg({ attachment: file('image'), body: 'beach' }), `🖼 Photo · ${fsi('beach')}`],
    ['video', msg({ attachment: file('video', { durationMs: 65_400 }) }), `🎬 ${iso('1:05')}`],
    ['named file, its override taken out', msg({ attachment: file('file', { name: 'cv\u202Efdp.exe' }) }), `📄 ${FSI}cvfdp.exe${PDI}`],
    ['unnamed file with caption', msg({ attachment: file('file'), body: 'here\u202E' }), `📄 File · ${fsi('here')}`],
    ['empty body, no attachment', msg(), ''],
  ]
  for (const [name, message, want, mlsPreview] of cases) {
    assert.equal(previewText(message, { t, userId: ME, mlsPreview }), want, name)
  }
})

test('call-log lines: only well-formed call logs, and only a missed incoming call is flagged', () => {
  assert.equal(callLogMeta(msg({ kind: 'text', meta: { media: 'audio', outcome: 'missed', durationSec: 0 } })), null)
  const bad: Record<string, unknown>[] = [
    { media: 'screen', outcome: 'missed', durationSec: 0 },
    { media: 'audio', outcome: 'ringing', durationSec: 0 },
    { media: 'audio', outcome: 'missed', durationSec: Infinity },
    { media: 'audio', outcome: 'missed' },
  ]
  for (const meta of bad) assert.equal(callLogMeta(msg({ kind: 'call', meta })), null, JSON.stringify(meta))
  assert.equal(callLogMeta(msg({ kind: 'call', meta: null })), null)
  assert.equal(callLogText(msg(call('audio', 'missed')), false, t)?.missed, true)
  assert.equal(callLogText(msg(call('audio', 'missed')), true, t)?.missed, false)
  assert.equal(callLogText(msg(call('audio', 'declined')), false, t)?.missed, false)
})

test('MLS preview of the newest readable entry', () => {
  const emoji = (ref: { pack: string; sticker: string }) => (ref.sticker === 'cat' ? '🐱' : null)
  const cases: [name: string, entry: MlsPreviewEntry | null, want: string | null][] = [
    ['none', null, null],
    ['text', { kind: 'text', text: 'salam' }, fsi('salam')],
    ['text with an override', { kind: 'text', text: '…admin \u202Eevil\u202C end' }, fsi('…admin evil end')],
    ['sticker in the catalogue', { kind: 'sticker', sticker: { pack: 'p', sticker: 'cat' } }, '🐱 Sticker'],
    ['sticker not in the catalogue', { kind: 'sticker', sticker: { pack: 'p', sticker: 'dog' } }, '🖼 Sticker'],
    ['undecryptable', { kind: 'undecryptable' }, '🔒 Could not be decrypted on this phone'],
    [
      'video with caption',
      { kind: 'media', media: { kind: 'video', durationMs: 9_000 }, caption: 'trip\u202E' },
      `🎬 ${iso('0:09')} · ${fsi('trip')}`,
    ],
    ['named file', { kind: 'media', media: { kind: 'file', name: 'a.pdf' } }, `📄 ${FSI}a.pdf${PDI}`],
    ['unnamed file', { kind: 'media', media: { kind: 'file' }, caption: '' }, '📄 File'],
    ['other kinds give nothing', { kind: 'members_added' }, null],
  ]
  for (const [name, entry, want] of cases) assert.equal(mlsPreviewText(entry, t, emoji), want, name)
})

test('search text: title and the MLS preview or the last body', () => {
  const last = msg({ kind: 'mls', body: 'Y2lwaGVy' })
  assert.equal(searchText({ title: 'Team', mls: true, lastMessage: last }, 'hello'), 'Team hello')
  assert.equal(searchText({ title: 'Team', mls: true, lastMessage: last }, null), 'Team ')
  assert.equal(searchText({ title: 'Ali', mls: false, lastMessage: msg({ body: 'see you' }) }), 'Ali see you')
  assert.equal(searchText({ title: 'Ali', mls: false }), 'Ali ')
})

test('filtering: list order kept, MLS chats searched by their preview, a changed preview folded again', async () => {
  const { filterChats } = await import('./filter')
  const base = { mls: false, secret: false, role: 'member' as const, unread: 0, notifyMutedUntil: null, kind: 'direct' as const }
  const chats = [
    { ...base, id: 'a', title: 'كريم', lastMessage: msg({ body: 'hello' }) },
    { ...base, id: 'b', title: 'Omar', mls: true, lastMessage: msg({ kind: 'mls', body: 'karimQ2lwaGVy' }) },
    { ...base, id: 'c', title: 'Sara', lastMessage: msg({ body: 'ask karim' }) },
  ]
  const previews: Record<string, string> = { b: 'كريم قال' }
  const of = (id: string) => previews[id] ?? null
  assert.deepEqual(
    filterChats(chats, 'کریم', of).map((c) => c.id),
    ['a', 'b'],
  )
  assert.deepEqual(
    filterChats(chats, 'KARIM', of).map((c) => c.id),
    ['c'],
    'an MLS chat is not searched by its ciphertext',
  )
  previews.b = 'karim is here'
  assert.deepEqual(
    filterChats(chats, 'KARIM', of).map((c) => c.id),
    ['b', 'c'],
  )
  assert.equal(filterChats(chats, '  ', of), chats)
})
