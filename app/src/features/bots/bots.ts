// Bots: handles, slash commands, and the button rows a bot may put under its messages.
import type { BotButton, BotCommandInfo } from '@/platform/api/contract/bots'

/** 5 to 32 characters: a small letter first, ending in "bot". */
export const BOT_HANDLE_RE = /^[a-z][a-z0-9_]{1,28}bot$/
export const BOT_COMMAND_RE = /^[a-z0-9_]{1,32}$/
export const BOT_MAX_COMMANDS = 50
export const BOT_BUTTONS = { maxRows: 8, maxPerRow: 4, maxTextChars: 40, maxDataChars: 64, maxUrlChars: 512 } as const

const COMMAND_RE = /^\/([A-Za-z0-9_]{1,32})(?:@([A-Za-z0-9_]{3,32}))?(?:\s+([\s\S]*))?$/

/** A typed handle as a bot handle: trimmed, one leading "@" removed, lower case. */
export function normalizeBotHandle(typed: string): string {
  const trimmed = typed.trim()
  return (trimmed.startsWith('@') ? trimmed.slice(1) : trimmed).toLowerCase()
}

/**
 * A slash command written to a bot: its name in lower case and the rest of the text. Null for text
 * that is no command, or a command addressed ("/start@otherbot") to another bot.
 */
export function parseBotCommand(text: string, botHandle: string): { name: string; args: string } | null {
  const m = COMMAND_RE.exec(text.trim())
  if (!m) return null
  const [, name, handle, rest] = m
  if (handle !== undefined && handle.toLowerCase() !== botHandle.toLowerCase()) return null
  return { name: name!.toLowerCase(), args: (rest ?? '').trim() }
}

export type ButtonsProblem =
  | 'buttons_not_rows'
  | 'too_many_rows'
  | 'too_many_buttons'
  | 'bad_button'
  | 'bad_button_text'
  | 'button_needs_data_or_url'
  | 'bad_button_data'
  | 'bad_button_url'

const chars = (s: string) => Array.from(s).length

function httpsUrl(s: string): boolean {
  try {
    return new URL(s).protocol === 'https:'
  } catch {
    return false
  }
}

function buttonProblem(b: unknown): ButtonsProblem | null {
  if (typeof b !== 'object' || b === null || Array.isArray(b)) return 'bad_button'
  const button = b as Record<string, unknown>
  const text = button.text
  if (typeof text !== 'string' || text.trim() === '' || chars(text) > BOT_BUTTONS.maxTextChars) return 'bad_button_text'
  const hasData = 'data' in button && button.data !== undefined
  const hasUrl = 'url' in button && button.url !== undefined
  if (hasData === hasUrl) return 'button_needs_data_or_url'
  if (hasData && (typeof button.data !== 'string' || button.data === '' || chars(button.data) > BOT_BUTTONS.maxDataChars)) {
    return 'bad_button_data'
  }
  if (hasUrl && (typeof button.url !== 'string' || chars(button.url) > BOT_BUTTONS.maxUrlChars || !httpsUrl(button.url))) {
    return 'bad_button_url'
  }
  if (Object.keys(button).some((k) => k !== 'text' && k !== 'data' && k !== 'url')) return 'bad_button'
  return null
}

/** The first thing wrong with button rows, or null when a keyboard can be drawn from them. */
export function botButtonsProblem(rows: unknown): ButtonsProblem | null {
  if (!Array.isArray(rows)) return 'buttons_not_rows'
  if (rows.length > BOT_BUTTONS.maxRows) return 'too_many_rows'
  for (const row of rows) {
    if (!Array.isArray(row) || row.length === 0) return 'buttons_not_rows'
    if (row.length > BOT_BUTTONS.maxPerRow) return 'too_many_buttons'
  }
  for (const row of rows as unknown[][]) {
    for (const b of row) {
      const problem = buttonProblem(b)
      if (problem) return problem
    }
  }
  return null
}

/** The button rows of a message's meta, or none when they are missing or have a problem. */
export function messageButtons(meta: unknown): BotButton[][] {
  if (typeof meta !== 'object' || meta === null) return []
  const rows = (meta as Record<string, unknown>).buttons
  return rows !== undefined && botButtonsProblem(rows) === null ? (rows as BotButton[][]) : []
}

/** A command's description in the reader's language when it has one, else its default. */
export function commandDescription(command: Pick<BotCommandInfo, 'description' | 'descriptions'>, lang: string): string {
  const own = command.descriptions?.[lang]
  return typeof own === 'string' && own.trim() !== '' ? own : (command.description ?? '')
}
