// The bot management screen's model: the new-bot form, the finder, the token box and the lines
// under each bot.
import type { NewBotBody, OwnBot } from '@/platform/api/contract/bots'
import type { StringKey } from '@/shared/texts'
import { BOT_HANDLE_RE, normalizeBotHandle } from './bots'

export const BOT_NAME_MAX = 64
/** Room for a leading "@" before the 32 characters of a handle. */
export const BOT_HANDLE_FIELD_MAX = 33

/** What pressing create does: send the new bot, or show why the handle cannot be one. */
export function newBotRequest(handleTyped: string, nameTyped: string): { body: NewBotBody } | { error: StringKey } {
  const handle = normalizeBotHandle(handleTyped)
  if (!BOT_HANDLE_RE.test(handle)) return { error: 'badBotHandle' }
  return { body: { handle, name: nameTyped.trim() || handle } }
}

/** The handle the finder asks for (no pattern check: the server says whether it is a bot), or null while blank. */
export function findBotHandle(typed: string): string | null {
  return normalizeBotHandle(typed) || null
}

/** The token box: shown once after a bot is made or given a new token, until the screen is left. */
export interface TokenBox {
  handle: string
  token: string
  /** Only when the bot was just made. */
  signingSecret: string | null
}

/** The status lines under a bot: messages waiting for it, and its webhook's last failure. */
export function botStatusLines(
  bot: Pick<OwnBot, 'pending' | 'webhookLastError'>,
): { key: StringKey; vars: Record<string, string | number>; danger: boolean }[] {
  const out: { key: StringKey; vars: Record<string, string | number>; danger: boolean }[] = []
  if (bot.pending) out.push({ key: 'botWaiting', vars: { n: bot.pending }, danger: false })
  if (bot.webhookLastError) out.push({ key: 'botWebhookFailing', vars: { error: bot.webhookLastError }, danger: true })
  return out
}
