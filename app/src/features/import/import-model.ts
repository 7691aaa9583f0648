// The import screen's view model: reading a picked file into a preview, the choices it offers (who is
// "me", which chat), and the screen's states as one reducer.
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { StringKey } from '@/shared/texts/keys'
import { chatTextPieces, ExportFileProblem, pickedBytes, type PickedDocument } from './export-file'
import type { ImportOutcome } from './imported-history'
import { chatNameFromFileName, parseWhatsAppExportSliced, type ParsedMessage, type ParseResult } from './parse'

/** The file banner of a reading failure. */
export function problemKey(err: unknown): StringKey {
  if (err instanceof ExportFileProblem)
    return err.reason === 'too_big' ? 'waTooBig' : err.reason === 'no_chat_in_zip' ? 'waNoChatInZip' : 'waNotAChat'
  return 'waNotAChat'
}

/** A picked document read and parsed, or the banner that says why it cannot be imported. */
export async function readExport(doc: PickedDocument): Promise<{ parsed: ParseResult } | { problem: StringKey }> {
  try {
    const parsed = await parseWhatsAppExportSliced(chatTextPieces(await pickedBytes(doc)))
    return parsed.messages.length === 0 ? { problem: 'waNotAChat' } : { parsed }
  } catch (err) {
    return { problem: problemKey(err) }
  }
}

/** The first four messages that have a sender and text: the preview's samples. */
export function samplesOf(messages: readonly ParsedMessage[]): ParsedMessage[] {
  const out: ParsedMessage[] = []
  for (let i = 0; i < messages.length && out.length < 4; i++)
    if (messages[i]!.sender !== null && messages[i]!.text !== '') out.push(messages[i]!)
  return out
}

/** The chats an export can go to: direct and group chats that are not closed, by title. */
export const chatChoices = (chats: readonly ChatSummary[]): ChatSummary[] =>
  chats.filter((c) => (c.kind === 'direct' || c.kind === 'group') && !c.closed)

/** The chat whose title is the name in the export's file name, or null. */
export function chatForFile(chats: readonly ChatSummary[], fileName: string): string | null {
  const name = chatNameFromFileName(fileName)
  if (name === null) return null
  return chatChoices(chats).find((c) => c.title === name)?.id ?? null
}

export type Busy = { key: 'waReading' } | { key: 'waImporting'; done: number; total: number }
export type Banner = { kind: 'info' | 'error'; key: StringKey; count?: number }

export interface ImportState {
  preview: { fileName: string; parsed: ParseResult } | null
  /** The export's sender who is this user; null for none of them. */
  me: string | null
  chat: string | null
  busy: Busy | null
  banner: Banner | null
  /** The chat to open after an import. */
  done: string | null
}

export type ImportEvent =
  | { type: 'reading' }
  | { type: 'cancelled' }
  | { type: 'read'; fileName: string; parsed: ParseResult; chat: string | null }
  | { type: 'unreadable'; key: StringKey }
  | { type: 'me'; me: string | null }
  | { type: 'chat'; chat: string }
  | { type: 'importing'; done: number; total: number }
  | { type: 'imported'; outcome: ImportOutcome }
  | { type: 'failed' }

export const initialImport = (chat: string | null): ImportState => ({ preview: null, me: null, chat, busy: null, banner: null, done: null })

export function reduceImport(state: ImportState, event: ImportEvent): ImportState {
  switch (event.type) {
    case 'reading':
      return { ...state, busy: { key: 'waReading' }, banner: null }
    case 'cancelled':
      return { ...state, busy: null }
    case 'read':
      return { ...state, busy: null, preview: { fileName: event.fileName, parsed: event.parsed }, me: null, chat: event.chat, done: null }
    case 'unreadable':
      return { ...state, busy: null, banner: { kind: 'error', key: event.key } }
    case 'me':
      return { ...state, me: event.me }
    case 'chat':
      return { ...state, chat: event.chat }
    case 'importing':
      return { ...state, busy: { key: 'waImporting', done: event.done, total: event.total }, banner: null, done: null }
    case 'imported':
      return {
        ...state,
        busy: null,
        preview: null,
        banner:
          event.outcome.added > 0 ? { kind: 'info', key: 'waDone', count: event.outcome.added } : { kind: 'info', key: 'waNothingNew' },
        done: state.chat,
      }
    case 'failed':
      return { ...state, busy: null, banner: { kind: 'error', key: 'somethingWrong' } }
  }
}
