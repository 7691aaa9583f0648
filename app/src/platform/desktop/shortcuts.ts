// The desktop's keyboard shortcuts: Ctrl (Command on macOS) with N, comma or a digit, and Esc.
import type { StringKey } from '@/shared/texts/keys'

export type Shortcut = { kind: 'back' } | { kind: 'newChat' } | { kind: 'settings' } | { kind: 'openChat'; index: number }

/** The key event fields a shortcut is read from (a DOM KeyboardEvent has them all). */
export interface ShortcutKeyEvent {
  key: string
  code: string
  metaKey: boolean
  ctrlKey: boolean
  altKey: boolean
  shiftKey: boolean
  getModifierState?: (key: string) => boolean
}

/** The desktop reads shortcuts in one way; the browser build, which the desktop never runs, has its own. */
export type ShortcutMode = 'desktop'

/** True for the user agent of a Mac. */
export function isMacPlatform(userAgent: string): boolean {
  return userAgent.includes('Mac OS X') || userAgent.includes('Macintosh')
}

const DIGIT_CODE = /^Digit([1-9])$/
const DIGIT_KEY = /^[1-9]$/

/** The shortcut a key press stands for, or null. */
export function shortcutFor(event: ShortcutKeyEvent, isMac: boolean, mode: ShortcutMode = 'desktop'): Shortcut | null {
  void mode
  const command = isMac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey
  if (!command) {
    if (event.key === 'Escape' && !event.metaKey && !event.ctrlKey && !event.altKey) return { kind: 'back' }
    return null
  }
  if (event.shiftKey || event.getModifierState?.('AltGraph') === true) return null
  if (event.altKey) return null
  if (event.code === 'KeyN' || event.key === 'n') return { kind: 'newChat' }
  if (event.code === 'Comma' || event.key === ',') return { kind: 'settings' }
  const digit = DIGIT_CODE.exec(event.code)?.[1] ?? (DIGIT_KEY.test(event.key) ? event.key : null)
  if (digit !== null) return { kind: 'openChat', index: Number(digit) - 1 }
  return null
}

export interface ShortcutRow {
  keys: string
  text: StringKey
}

/** The table of shortcuts as a help screen lists them. */
export function shortcutList(isMac: boolean): ShortcutRow[] {
  const mod = isMac ? '⌘' : 'Ctrl+'
  return [
    { keys: `${mod}N`, text: 'shortcutNewChat' },
    { keys: `${mod},`, text: 'shortcutSettings' },
    { keys: `${mod}1 … ${mod}9`, text: 'shortcutOpenChat' },
    { keys: 'Esc', text: 'shortcutBack' },
  ]
}
