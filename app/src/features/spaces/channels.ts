// Verified channels: the categories, the chips above the list, and the list itself, which asks the
// server page by page as the category and search text change. Only the answers for the current
// category and text are ever shown: a newer request cancels the wait of an older one, an answer to
// an older first page is dropped, and so is a "show more" answer that arrives after the category or
// text changed (it belongs to a list no longer shown).
import type { ChannelCategory, VerifiedChannel, VerifiedChannelPage } from '@/platform/api/contract/channels'

export const CHANNEL_CATEGORIES = [
  'ministry',
  'governorate',
  'university',
  'school',
  'health',
  'media',
  'business',
  'other',
] as const satisfies readonly ChannelCategory[]

export function isChannelCategory(value: unknown): value is ChannelCategory {
  return typeof value === 'string' && (CHANNEL_CATEGORIES as readonly string[]).includes(value)
}

/** The wait before asking for the first page after the search text changed. */
export const SEARCH_WAIT_MS = 300

export interface CategoryChip {
  /** null: all categories. */
  category: ChannelCategory | null
  count: number
  /** The chip shows its count only when it is not zero. */
  showCount: boolean
}

/** "All" with the sum of the counts, then each category in order. */
export function categoryChips(counts: Readonly<Record<string, number>>): CategoryChip[] {
  const of = (c: string) => (Number.isFinite(counts[c]) ? counts[c]! : 0)
  const all = Object.keys(counts).reduce((sum, c) => sum + of(c), 0)
  return [
    { category: null, count: all, showCount: all !== 0 },
    ...CHANNEL_CATEGORIES.map((category) => ({ category, count: of(category), showCount: of(category) !== 0 })),
  ]
}

export interface ChannelFilter {
  category: ChannelCategory | null
  q: string
}

/** The query of a page: each key only when set. */
export function channelQuery(filter: ChannelFilter, offset = 0): { category?: string; q?: string; offset?: number } {
  return {
    ...(filter.category ? { category: filter.category } : {}),
    ...(filter.q !== '' ? { q: filter.q } : {}),
    ...(offset > 0 ? { offset } : {}),
  }
}

export interface ChannelListState {
  filter: ChannelFilter
  channels: VerifiedChannel[]
  counts: Record<string, number>
  next: number | null
  error: unknown
  /** An answer for the current filter has arrived. */
  loaded: boolean
  /** A "show more" request is running. */
  more: boolean
}

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export const realTimers: Timers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}

export type LoadChannels = (query: ReturnType<typeof channelQuery>) => Promise<VerifiedChannelPage>

/** The list of the verified-channels screen, outside React (read it with `useSyncExternalStore`). */
export class ChannelList {
  private state: ChannelListState = {
    filter: { category: null, q: '' },
    channels: [],
    counts: {},
    next: null,
    error: null,
    loaded: false,
    more: false,
  }
  /** Counts the filters; an answer is taken only for the current one. */
  private generation = 0
  private wait: unknown = null
  private readonly listeners = new Set<() => void>()

  constructor(
    private readonly load: LoadChannels,
    private readonly timers: Timers = realTimers,
  ) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  readonly getSnapshot = (): ChannelListState => this.state

  /** Whether "show more" is offered: a next page of the list shown, and none being asked. */
  canShowMore(): boolean {
    return this.state.next !== null && this.state.loaded && !this.state.more
  }

  /** Asks the first page for a filter: at once without text, after {@link SEARCH_WAIT_MS} with text. */
  setFilter(filter: ChannelFilter): void {
    const generation = ++this.generation
    if (this.wait !== null) this.timers.clearTimeout(this.wait)
    this.wait = null
    this.set({ filter, loaded: false, more: false })
    const ask = () => {
      this.wait = null
      this.load(channelQuery(filter)).then(
        (page) => {
          if (generation !== this.generation) return
          this.set({ channels: page.channels, counts: page.counts, next: page.next, error: null, loaded: true })
        },
        (error: unknown) => {
          if (generation === this.generation) this.set({ error, loaded: true, next: null })
        },
      )
    }
    if (filter.q === '') ask()
    else this.wait = this.timers.setTimeout(ask, SEARCH_WAIT_MS)
  }

  /** Asks the page after the list shown and adds the channels not listed yet. */
  showMore(): void {
    if (!this.canShowMore()) return
    const generation = this.generation
    const { filter, next } = this.state
    this.set({ more: true })
    this.load(channelQuery(filter, next!)).then(
      (page) => {
        if (generation !== this.generation) return
        const listed = new Set(this.state.channels.map((c) => c.id))
        const added = page.channels.filter((c) => !listed.has(c.id) && listed.add(c.id))
        this.set({ channels: [...this.state.channels, ...added], next: page.next, more: false, error: null })
      },
      (error: unknown) => {
        if (generation === this.generation) this.set({ error, more: false })
      },
    )
  }

  /** Stops waiting; answers still on their way are dropped. */
  dispose(): void {
    this.generation++
    if (this.wait !== null) this.timers.clearTimeout(this.wait)
    this.wait = null
  }

  private set(change: Partial<ChannelListState>): void {
    this.state = { ...this.state, ...change }
    for (const l of this.listeners) l()
  }
}
