// Bots: own bots, their profiles, commands and buttons.

/** A button under a bot's message: a callback (`data`) or a link (`url`, https only). */
export type BotButton = { text: string; data: string } | { text: string; url: string }

/** An element of "GET /bots": a bot the user made. */
export interface OwnBot {
  /** The bot's user id. */
  id: string
  handle: string
  name: string
  /** Messages waiting for the bot. */
  pending: number
  webhookLastError?: string | null
  groupPrivacy: boolean
}

/** "POST /bots". */
export interface NewBotBody {
  handle: string
  name: string
}

/** The token and signing secret are shown this once. */
export interface NewBotAnswer {
  bot: OwnBot
  token: string
  signingSecret: string
}

/** "POST /bots/{id}/token": a new token; the old one stops working. */
export interface BotTokenAnswer {
  token: string
}

/** "GET /bots/handle/{handle}". */
export interface BotProfile {
  id: string
  handle: string
  name: string
}

export interface BotCommandInfo {
  command: string
  description: string
  /** Per language code; an empty or missing one falls back to `description`. */
  descriptions?: Record<string, string>
}

/** An element of "GET /chats/{id}/bots". */
export interface ChatBotInfo {
  id: string
  handle: string
  name: string
  commands: BotCommandInfo[]
}

/** The bot's answer arrives later as a "bot_answer" frame with this `queryId`. */
export interface BotCallbackAnswer {
  queryId: string
}
