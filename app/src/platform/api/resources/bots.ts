// Bots as the page's features use them: the user's own bots (made, switched, given a new token,
// deleted), finding one by handle, and a chat's bots with their commands. Each answer the page reads
// is checked where it enters.
import { answerOf, arrayOf, bool, nullable, num, object, optional, recordOf, str } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type {
  BotCommandInfo,
  BotProfile,
  BotTokenAnswer,
  ChatBotInfo,
  NewBotAnswer,
  NewBotBody,
  OwnBot,
} from '@/platform/api/contract/bots'
import { opaque, path } from '@/platform/api/paths'

const ownBot = object<OwnBot>({
  id: str,
  handle: str,
  name: str,
  pending: num,
  webhookLastError: optional(nullable(str)),
  groupPrivacy: bool,
})
const botList = answerOf('GET /bots', arrayOf(ownBot))
const created = answerOf('POST /bots', object<NewBotAnswer>({ bot: object<OwnBot>({ handle: str }), token: str, signingSecret: str }))
const tokenAnswer = answerOf('POST /bots/{id}/token', object<BotTokenAnswer>({ token: str }))
const profile = answerOf('GET /bots/handle/{handle}', object<BotProfile>({ id: str }))
const command = object<BotCommandInfo>({ command: str, description: str, descriptions: optional(recordOf(str)) })
const chatBotList = answerOf('GET /chats/{id}/bots', arrayOf(object<ChatBotInfo>({ id: str, handle: str, commands: arrayOf(command) })))

export function botsResource(c: Pick<Caller, 'call'>) {
  return {
    myBots: async (): Promise<OwnBot[]> => botList(await c.call('GET', '/bots')),
    /** The token and signing secret come only in this answer. */
    createBot: async (body: NewBotBody): Promise<NewBotAnswer> => created(await c.call('POST', '/bots', body)),
    setGroupPrivacy: async (botId: string, groupPrivacy: boolean): Promise<unknown> =>
      c.call('PATCH', path`/bots/${botId}`, { groupPrivacy }),
    /** A new token; the old one stops working. */
    newToken: async (botId: string): Promise<string> => tokenAnswer(await c.call('POST', path`/bots/${botId}/token`)).token,
    deleteBot: async (botId: string): Promise<unknown> => c.call('DELETE', path`/bots/${botId}`),
    /** The bot's user id. */
    findBot: async (handle: string): Promise<string> => profile(await c.call('GET', path`/bots/handle/${opaque(handle)}`)).id,
    chatBots: async (chatId: string): Promise<ChatBotInfo[]> => chatBotList(await c.call('GET', path`/chats/${chatId}/bots`)),
  }
}
export type BotsResource = ReturnType<typeof botsResource>
