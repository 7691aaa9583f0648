// The professional directory: a search that asks the server 300 ms after opening and after every
// change of the text. Each search is numbered and only the answer of the newest is shown: a slow
// answer for "ab" never replaces the results already shown for "abc".
import type { DirectoryEntry } from '@/platform/api/contract/spaces'
import { realTimers, type Timers } from './channels'

export const DIRECTORY_WAIT_MS = 300

export interface DirectoryState {
  text: string
  entries: DirectoryEntry[]
  error: unknown
  loaded: boolean
}

export class DirectorySearch {
  private state: DirectoryState = { text: '', entries: [], error: null, loaded: false }
  private generation = 0
  private wait: unknown = null
  private readonly listeners = new Set<() => void>()

  constructor(
    private readonly load: (text: string) => Promise<DirectoryEntry[]>,
    private readonly timers: Timers = realTimers,
  ) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  readonly getSnapshot = (): DirectoryState => this.state

  /** A new text (the screen calls it once on opening with ""). */
  setText(text: string): void {
    const generation = ++this.generation
    if (this.wait !== null) this.timers.clearTimeout(this.wait)
    this.set({ text })
    this.wait = this.timers.setTimeout(() => {
      this.wait = null
      this.load(text).then(
        (entries) => {
          if (generation === this.generation) this.set({ entries, error: null, loaded: true })
        },
        (error: unknown) => {
          if (generation === this.generation) this.set({ error, loaded: true })
        },
      )
    }, DIRECTORY_WAIT_MS)
  }

  dispose(): void {
    this.generation++
    if (this.wait !== null) this.timers.clearTimeout(this.wait)
    this.wait = null
  }

  private set(change: Partial<DirectoryState>): void {
    this.state = { ...this.state, ...change }
    for (const l of this.listeners) l()
  }
}

/** The two lines under a directory entry's name: title and specialty, then space and city. */
export function directoryLines(entry: DirectoryEntry): { work: string; place: string } {
  const join = (parts: (string | null | undefined)[]) => parts.filter((p): p is string => !!p && p.trim() !== '').join(' · ')
  return { work: join([entry.title, entry.specialty]), place: join([entry.org?.name, entry.city]) }
}
