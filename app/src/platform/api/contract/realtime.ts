// The realtime socket: its path, its close codes, the events the server pushes and the frames the page sends.
import type { ErrorCode } from './common'
import type { Message } from './messages'

/** The realtime endpoint, on the API origin with "http" replaced by "ws". */
export const REALTIME_PATH = '/ws'

/** Close codes and reasons of the realtime socket. Only these two reasons end the session. */
export const CLOSE_SESSION = 4001

export const SESSION_ENDED_REASONS = ['session ended', 'bad token'] as const

export type ServerEvent =
  | { type: 'hello'; [member: string]: unknown }
  | { type: 'message'; message: Message }
  | { type: 'message_update'; message: Message }
  | { type: 'receipt'; chatId: string; userId: string; deliveredSeq: number; readSeq: number }
  | { type: 'chat'; chatId: string }
  | { type: 'devices' }
  | { type: 'error'; error: ErrorCode }
  | { type: 'call'; [member: string]: unknown }
  | {
      type: 'call_key'
      chatId: string
      callId: string
      /** The sender's call identity. */
      from: string
      /** This recipient's call identity: the server sends one copy per recipient. */
      to: string
      generation: number
      key: string
    }
  | { type: 'stories' }
  | { type: 'bot_answer'; chatId: string; queryId: string; text: string; alert: boolean }
  /** The answer to a client's "ping": the server is alive. */
  | { type: 'pong' }

export type ClientFrame =
  | { type: 'auth'; token: string }
  /** Asks a quiet server whether it is still there; a signed-in socket answers "pong". */
  | { type: 'ping' }
  | { type: 'delivered'; chatId: string; seq: number }
  | { type: 'read'; chatId: string; seq: number }
  | {
      type: 'call_key'
      chatId: string
      callId: string
      /** The sender's call identity. */
      identity: string
      /** The recipients' call identities. */
      to: string[]
      generation: number
      key: string
    }
