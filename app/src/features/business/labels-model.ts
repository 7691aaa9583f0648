// The labels a shop's staff set on a chat. A toggle applies at once to what the staff see and is
// sent in its turn: each change goes to the server after the previous one has settled, as the
// whole set that results from it, so two quick toggles never undo each other.

type Change = { id: string; add: boolean }

/**
 * The label set of one chat with the changes still on their way. `confirmed` is the set the
 * server holds as far as the page knows; `labels` is that set with the pending changes applied.
 */
export class ChatLabelQueue {
  private confirmed: string[]
  private pending: Change[] = []
  private sending = false
  private listeners = new Set<() => void>()
  private shown: string[]

  constructor(
    initial: readonly string[],
    /** Sends the chat's whole label set. */
    private readonly send: (labelIds: string[]) => Promise<unknown>,
    /** Told of each change the server refused; that change is dropped. */
    private readonly onError: (error: unknown) => void = () => {},
    /** Told after each change the server took (the chat list is read again). */
    private readonly onSaved: () => void = () => {},
  ) {
    this.confirmed = [...initial]
    this.shown = this.confirmed
  }

  /** The labels as the staff should see them now. */
  get labels(): readonly string[] {
    return this.shown
  }

  /** Whether a change is waiting or on its way. */
  get busy(): boolean {
    return this.sending || this.pending.length > 0
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  /** Sets the label when it is not shown as set, removes it when it is. */
  toggle(id: string): void {
    this.pending.push({ id, add: !this.shown.includes(id) })
    this.changed()
    void this.pump()
  }

  /** The chat's labels as the server listed them; taken only while nothing is on its way. */
  sync(serverLabels: readonly string[]): void {
    if (this.busy) return
    if (sameSet(serverLabels, this.confirmed)) return
    this.confirmed = [...serverLabels]
    this.changed()
  }

  private changed(): void {
    this.shown = this.pending.reduce(apply, this.confirmed)
    for (const listener of this.listeners) listener()
  }

  private async pump(): Promise<void> {
    if (this.sending) return
    this.sending = true
    try {
      for (let change = this.pending[0]; change; change = this.pending[0]) {
        const next = apply(this.confirmed, change)
        try {
          await this.send(next)
          this.confirmed = next
          this.pending.shift()
          this.changed()
          this.onSaved()
        } catch (error) {
          this.pending.shift()
          this.changed()
          this.onError(error)
        }
      }
    } finally {
      this.sending = false
      this.changed()
    }
  }
}

function apply(set: readonly string[], change: Change): string[] {
  if (change.add) return set.includes(change.id) ? [...set] : [...set, change.id]
  return set.filter((id) => id !== change.id)
}

function sameSet(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id) => b.includes(id))
}
