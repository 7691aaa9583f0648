// The queue's selection and keyboard, as a pure reducer. The selection follows the item, not its
// place: reports that arrive at the front while a moderator reads one do not move the selection to
// another, so the item read is the item acted on. While an action runs every further command is
// ignored (a quick double press acts once), and only keys the queue acted on have their default
// prevented, so the arrows still scroll the other tabs.
import { appliesTo, queueCommand, queueRequest, type KeyPress, type QueueCommand, type QueueItem, type QueueRequest } from './queue'

export interface QueueState {
  items: readonly QueueItem[]
  /** The selected item's key. */
  selectedKey: string | null
  /** Where the selected item stood: the selection falls back to this place when its item goes. */
  index: number
  /** The key of the item whose action is running, or null. */
  running: string | null
}

export type QueueEvent =
  /** The lists were read (on open and after each action). */
  | { type: 'items'; items: readonly QueueItem[] }
  /** A card was pressed. */
  | { type: 'select'; key: string }
  /** A key was pressed somewhere on the page. */
  | { type: 'key'; press: KeyPress; typing: boolean; queueShown: boolean }
  /** A card's button was pressed. */
  | { type: 'button'; key: string; command: QueueCommand }
  /** The running action finished, either way. */
  | { type: 'settled' }

export interface QueueStep {
  state: QueueState
  /** The queue acted on the key: prevent its default. */
  handled: boolean
  /** The request to send, for the item `itemKey`. */
  run: { itemKey: string; request: QueueRequest } | null
  /** Scroll so that this item's top shows 80 px below the view's top. */
  scrollTo: string | null
}

export const initialQueue: QueueState = { items: [], selectedKey: null, index: 0, running: null }

/** The selected item's place in the list, within 0 and the last item. */
export function selectedIndex(state: QueueState): number {
  const at = state.selectedKey === null ? -1 : state.items.findIndex((i) => i.key === state.selectedKey)
  if (at >= 0) return at
  return Math.max(0, Math.min(state.index, state.items.length - 1))
}

export function selectedItem(state: QueueState): QueueItem | null {
  return state.items[selectedIndex(state)] ?? null
}

/**
 * Where the selection goes when the lists were read again: to its item when it is still listed;
 * when it went (it was resolved), to the item that followed it, else the one before it, wherever
 * those stand now; failing both, to its old place, clamped to the list.
 */
function indexAfterReload(old: QueueState, items: readonly QueueItem[]): number {
  const find = (key: string) => items.findIndex((i) => i.key === key)
  const oldAt = old.selectedKey === null ? -1 : old.items.findIndex((i) => i.key === old.selectedKey)
  if (old.selectedKey !== null) {
    const still = find(old.selectedKey)
    if (still >= 0) return still
  }
  if (oldAt >= 0) {
    for (let i = oldAt + 1; i < old.items.length; i++) {
      const now = find(old.items[i]!.key)
      if (now >= 0) return now
    }
    for (let i = oldAt - 1; i >= 0; i--) {
      const now = find(old.items[i]!.key)
      if (now >= 0) return now
    }
  }
  return Math.max(0, Math.min(old.index, items.length - 1))
}

function at(state: QueueState, index: number): QueueState {
  const item = state.items[index]
  return { ...state, selectedKey: item ? item.key : null, index }
}

const step = (state: QueueState, more: Partial<Omit<QueueStep, 'state'>> = {}): QueueStep => ({
  state,
  handled: false,
  run: null,
  scrollTo: null,
  ...more,
})

function runOn(state: QueueState, command: QueueCommand, item: QueueItem): QueueStep {
  const request = queueRequest(command, item)
  if (!request) return step(state)
  return step({ ...state, running: item.key }, { handled: true, run: { itemKey: item.key, request } })
}

export function reduceQueue(state: QueueState, event: QueueEvent): QueueStep {
  switch (event.type) {
    case 'items': {
      const next = { ...state, items: event.items }
      return step(at(next, indexAfterReload(state, event.items)))
    }
    case 'select': {
      const index = state.items.findIndex((i) => i.key === event.key)
      return step(index < 0 ? state : at(state, index))
    }
    case 'settled':
      return step({ ...state, running: null })
    case 'button': {
      if (state.running !== null) return step(state)
      const index = state.items.findIndex((i) => i.key === event.key)
      if (index < 0) return step(state)
      const selected = at(state, index)
      return runOn(selected, event.command, state.items[index]!)
    }
    case 'key': {
      const command = queueCommand(event.press, event.typing)
      if (!command || !event.queueShown || state.items.length === 0 || state.running !== null) return step(state)
      const index = selectedIndex(state)
      if (command === 'next' || command === 'prev') {
        const moved = at(state, Math.max(0, Math.min(state.items.length - 1, index + (command === 'next' ? 1 : -1))))
        return step(moved, { handled: true, scrollTo: moved.selectedKey })
      }
      const item = state.items[index]!
      if (!appliesTo(command, item)) return step(state)
      return runOn(at(state, index), command, item)
    }
  }
}
