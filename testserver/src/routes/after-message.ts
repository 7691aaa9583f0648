// What follows a person's plain message in a chat: the chat's bots hear it, and a shop that is
// away answers its customer.
import type { Message } from '../../../app/src/platform/api/contract/messages.ts'
import type { Ctx } from '../http.ts'
import type { Chat } from '../store.ts'
import { botsHear } from './bots.ts'
import { shopHears } from './business/orders.ts'

export function afterMessage(ctx: Ctx, chat: Chat, message: Message): void {
  botsHear(ctx, chat, message)
  shopHears(ctx, chat, message)
}
