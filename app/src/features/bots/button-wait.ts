// The bot button of a chat that waits for its bot's answer. Pressing a callback button marks it
// waiting (every button of the chat is disabled meanwhile) and sends the callback; the server answers
// with a query id, and the bot's answer arrives later as a "bot_answer" frame carrying that id. The
// mark is cleared by that frame, by a failed callback, or after 10 seconds.
//
// The frame is sent as soon as the callback's answer has gone out, so it can reach the page before
// the page has read that answer: query ids answered early are remembered, and an answer naming one
// of them clears the mark at once instead of leaving the keyboard disabled until the time-out.

export const BOT_ANSWER_WAIT_MS = 10_000
const EARLY_ANSWERS_KEPT = 20

export interface ButtonWaiting {
  messageId: string
  data: string
}

export interface ButtonWaitDeps {
  /** Sends the callback; answers its query id. */
  tap(messageId: string, data: string): Promise<string>
  onError(err: unknown): void
  setTimer(run: () => void, ms: number): unknown
  clearTimer(timer: unknown): void
}

export class BotButtonWait {
  private current: ButtonWaiting | null = null
  private queryId: string | null = null
  private timer: unknown = null
  /** Bumped whenever the mark ends, so that a late callback answer changes nothing. */
  private generation = 0
  private early: string[] = []
  private listeners = new Set<() => void>()

  constructor(private readonly deps: ButtonWaitDeps) {}

  getSnapshot = (): ButtonWaiting | null => this.current

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  /** A callback button pressed; ignored while another button waits. */
  press = (messageId: string, data: string): void => {
    if (this.current) return
    const mine = ++this.generation
    this.current = { messageId, data }
    this.queryId = null
    this.timer = this.deps.setTimer(() => this.end(mine), BOT_ANSWER_WAIT_MS)
    this.changed()
    this.deps.tap(messageId, data).then(
      (queryId) => {
        if (mine !== this.generation) return
        if (this.early.includes(queryId)) this.end(mine)
        else this.queryId = queryId
      },
      (err: unknown) => {
        if (mine !== this.generation) return
        this.end(mine)
        this.deps.onError(err)
      },
    )
  }

  /** A "bot_answer" frame of this chat arrived with this query id. */
  answered = (queryId: string): void => {
    if (this.current && this.queryId === queryId) return this.end(this.generation)
    this.early = [...this.early.slice(-(EARLY_ANSWERS_KEPT - 1)), queryId]
  }

  /** The chat is left: nothing waits any longer. */
  dispose = (): void => {
    if (this.current) this.end(this.generation)
  }

  private end(generation: number): void {
    if (generation !== this.generation || !this.current) return
    this.generation++
    this.deps.clearTimer(this.timer)
    this.timer = null
    this.current = null
    this.queryId = null
    this.changed()
  }

  private changed(): void {
    for (const listener of this.listeners) listener()
  }
}
