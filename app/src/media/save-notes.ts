// What the page says after a file was opened for saving. In the desktop window the shell asks where
// to save it and tells the page how that ended ("desktop:download"): where the file went, or why it
// could not be written. A notification says the same, but not every desktop runs a notification
// server, so the conversation shows it too. In a browser the page only knows that the download began.
import { isolate, ltr } from '@/texts/bidi'
import type { Translate } from '@/ui/types'

export type SaveNote =
  | { result: 'saved'; name: string; folder: string; inDownloads: boolean }
  | { result: 'failed'; name: string; error: string }
  | { result: 'started'; name: string }

export const DOWNLOAD_EVENT = 'desktop:download'

/** How long the conversation shows a note. */
export const SAVE_NOTE_MS = 10_000

const isText = (value: unknown): value is string => typeof value === 'string'

/** The shell's account of a download that ended, or null for a payload of another shape. */
export function saveNoteFromShell(payload: unknown): SaveNote | null {
  if (typeof payload !== 'object' || payload === null) return null
  const p = payload as Record<string, unknown>
  if (!isText(p.name) || p.name === '') return null
  if (p.result === 'saved' && isText(p.folder)) {
    return { result: 'saved', name: p.name, folder: p.folder, inDownloads: p.inDownloads === true }
  }
  if (p.result === 'failed') return { result: 'failed', name: p.name, error: isText(p.error) ? p.error : '' }
  return null
}

/** The note's text; the file name keeps its own direction and a folder reads left to right. */
export function saveNoteText(t: Translate, note: SaveNote): string {
  const name = isolate(note.name)
  switch (note.result) {
    case 'saved':
      return note.inDownloads ? t('savedToDownloads', { name }) : t('savedToFolder', { name, folder: ltr(note.folder) })
    case 'failed':
      return note.error ? t('saveFailedWhy', { name, error: isolate(note.error) }) : t('saveFailed', { name })
    case 'started':
      return t('downloadStarted', { name })
  }
}

type Listener = (note: SaveNote) => void

/** The notes of the page's life, handed to whichever conversation is open. */
class SaveNotes {
  private readonly listeners = new Set<Listener>()

  publish(note: SaveNote): void {
    for (const listener of [...this.listeners]) listener(note)
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener)
    return () => void this.listeners.delete(listener)
  }
}

export const saveNotes = new SaveNotes()
