// Bots: the ones a user makes (token and signing secret shown once, group privacy, a new token),
// finding one by handle, the bots of a chat with their commands, and the callback of a button. A
// real bot is driven by its developer's program; here a scripted bot stands in for one: it answers
// its commands with text and buttons, and its buttons with a "bot_answer" frame. Other bots only
// count the messages waiting for them.
import { randomBytes, randomUUID } from 'node:crypto'
import type {
  BotButton,
  BotCallbackAnswer,
  BotCommandInfo,
  BotProfile,
  ChatBotInfo,
  NewBotAnswer,
  OwnBot,
} from '../../../app/src/platform/api/contract/bots.ts'
import type { Message } from '../../../app/src/platform/api/contract/messages.ts'
import type { ServerEvent } from '../../../app/src/platform/api/contract/realtime.ts'
import type { Control } from '../control.ts'
import { auth, HttpError, jsonBody, param, str, type Ctx, type Router } from '../http.ts'
import type { Bot } from '../social.ts'
import type { Chat, Store, User } from '../store.ts'

const HANDLE_RE = /^[a-z][a-z0-9_]{1,28}bot$/
const COMMAND_RE = /^\/([A-Za-z0-9_]{1,32})(?:@([A-Za-z0-9_]{3,32}))?(?:\s+([\s\S]*))?$/
const BOTS_PER_USER = 20

/** What the server keeps of a bot beyond its handle and name. */
export interface BotAccount {
  ownerId: string | null
  token: string
  signingSecret: string
  /** Messages waiting for the bot's program. */
  pending: number
  webhookLastError: string | null
  /** In groups the bot sees only commands. */
  groupPrivacy: boolean
  commands: BotCommandInfo[]
  /** Answered by this server's script. */
  scripted: boolean
}

const accounts = new WeakMap<Bot, BotAccount>()

function accountOf(bot: Bot): BotAccount {
  let found = accounts.get(bot)
  if (!found) {
    found = {
      ownerId: null,
      token: newToken(bot.id),
      signingSecret: secret(),
      pending: 0,
      webhookLastError: null,
      groupPrivacy: true,
      commands: [],
      scripted: false,
    }
    accounts.set(bot, found)
  }
  return found
}

/** The accounts of the store's bots, as a saved server state holds them. */
export function saveBotAccounts(store: Store): [Bot, BotAccount][] {
  return [...store.social.bots.values()].flatMap((bot): [Bot, BotAccount][] => (accounts.has(bot) ? [[bot, accounts.get(bot)!]] : []))
}

/** Puts back what `saveBotAccounts` answered, once the store's bots are back (the same objects). */
export function restoreBotAccounts(saved: [Bot, BotAccount][]): void {
  for (const [bot, account] of saved) accounts.set(bot, account)
}

const newToken = (botId: string) => `${botId}:${randomBytes(24).toString('base64url')}`
const secret = () => randomBytes(32).toString('base64url')

/** A bot is also a user, so that people can open a direct chat with it. */
function botUser(store: Store, bot: Bot): User {
  let user = store.users.get(bot.id)
  if (!user) store.users.set(bot.id, (user = { id: bot.id, phone: '', name: bot.name, lang: 'en' }))
  return user
}

function ownBot(bot: Bot): OwnBot {
  const a = accountOf(bot)
  return {
    id: bot.id,
    handle: bot.handle,
    name: bot.name,
    pending: a.pending,
    webhookLastError: a.webhookLastError,
    groupPrivacy: a.groupPrivacy,
  }
}

function ownedBot(ctx: Ctx): { user: User; bot: Bot } {
  const { user } = auth(ctx)
  const bot = ctx.deps.store.social.bots.get(param(ctx, 'id'))
  if (!bot || accountOf(bot).ownerId !== user.id) throw new HttpError(404, 'bot_not_found')
  return { user, bot }
}

/** The bots of a chat: the other side of a direct chat with a bot, and the bots added to a group. */
export function chatBots(store: Store, chat: Chat): Bot[] {
  const peers = chat.kind === 'direct' ? [...chat.members.keys()].flatMap((id) => store.social.bots.get(id) ?? []) : []
  return [...peers, ...store.social.botsOf(chat.id).filter((b) => !peers.includes(b))]
}

/** "GET /chats/{id}/bots": the chat's bots with their commands. */
export function chatBotList(store: Store, chat: Chat): ChatBotInfo[] {
  return chatBots(store, chat).map((b) => ({ id: b.id, handle: b.handle, name: b.name, commands: accountOf(b).commands }))
}

// ---- the scripted bot ---------------------------------------------------------------------------

export const SCRIPTED_COMMANDS: BotCommandInfo[] = [
  { command: 'start', description: 'Say hello', descriptions: { ar: 'تحية', ckb: 'سڵاو' } },
  {
    command: 'menu',
    description: "Today's menu, with buttons",
    descriptions: { ar: 'قائمة اليوم مع الأزرار', ckb: 'لیستی ئەمڕۆ بە دوگمەوە' },
  },
  { command: 'help', description: 'What this bot does', descriptions: { ar: 'ماذا يفعل هذا البوت', ckb: 'ئەم بۆتە چی دەکات' } },
]

type Said = { ar: string; ckb: string; en: string }
const SAY: Record<string, Said> = {
  start: {
    ar: 'أهلاً! أنا بوت تجريبي. جرّب /menu.',
    ckb: 'سڵاو! من بۆتێکی تاقیکردنەوەم. /menu تاقی بکەرەوە.',
    en: 'Hello! I am a test bot. Try /menu.',
  },
  menu: { ar: 'ماذا تطلب اليوم؟', ckb: 'ئەمڕۆ چی دەخوازیت؟', en: 'What would you like today?' },
  help: { ar: 'الأوامر: /start و /menu و /help', ckb: 'فەرمانەکان: /start و /menu و /help', en: 'Commands: /start, /menu, /help' },
  unknown: {
    ar: 'لا أعرف هذا الأمر. جرّب /help.',
    ckb: 'ئەم فەرمانە نازانم. /help تاقی بکەرەوە.',
    en: "I don't know that command. Try /help.",
  },
  echo: { ar: 'وصلتني رسالتك: ', ckb: 'نامەکەت گەیشت: ', en: 'You wrote: ' },
  tea: { ar: 'اخترت الشاي ☕', ckb: 'چات هەڵبژارد ☕', en: 'You chose tea ☕' },
  juice: { ar: 'اخترت العصير 🥤', ckb: 'شەربەتت هەڵبژارد 🥤', en: 'You chose juice 🥤' },
  alert: { ar: 'هذا تنبيه من البوت.', ckb: 'ئەمە ئاگادارکردنەوەیەکە لە بۆتەکەوە.', en: 'This is an alert from the bot.' },
}
const say = (what: keyof typeof SAY, lang: string): string => SAY[what]![lang === 'ar' || lang === 'ckb' ? lang : 'en']

export const MENU_BUTTONS: BotButton[][] = [
  [
    { text: '☕ Tea', data: 'tea' },
    { text: '🥤 Juice', data: 'juice' },
  ],
  [{ text: '❗ Alert', data: 'alert' }],
  [{ text: 'Website', url: 'https://example.com/' }],
]

function botPost(ctx: Ctx, chat: Chat, bot: Bot, body: string, buttons?: BotButton[][]): Message {
  const { store, hub } = ctx.deps
  const input = { clientId: randomUUID(), kind: 'text' as const, body, meta: buttons ? { buttons } : null }
  let message: Message
  if (chat.members.has(bot.id)) {
    message = store.addMessage(chat, botUser(store, bot), input).message
  } else {
    // A bot added to a group is not one of its members.
    message = {
      id: randomUUID(),
      chatId: chat.id,
      seq: chat.messages.length + 1,
      senderId: bot.id,
      senderName: bot.name,
      ...input,
      forwards: 0,
      deletedAt: null,
      editedAt: null,
      createdAt: new Date(store.now()).toISOString(),
    }
    chat.messages.push(message)
  }
  const frame: ServerEvent = { type: 'message', message }
  for (const id of chat.members.keys()) hub.toUser(id, frame)
  return message
}

/** The scripted bot's answer to a text: a command's, or the text echoed. */
function scriptAnswer(text: string, command: { name: string } | null, lang: string): { body: string; buttons?: BotButton[][] } {
  if (!command) return { body: say('echo', lang) + text }
  if (command.name === 'start') return { body: say('start', lang) }
  if (command.name === 'menu') return { body: say('menu', lang), buttons: MENU_BUTTONS }
  if (command.name === 'help') return { body: say('help', lang) }
  return { body: say('unknown', lang) }
}

/**
 * After a person writes in a chat with bots: each bot that may see the message (in groups with
 * group privacy, only commands; a command addressed to another bot by "@handle" is not its) hears
 * it; the scripted bot answers, others count it as waiting.
 */
export function botsHear(ctx: Ctx, chat: Chat, message: Message): void {
  const { store } = ctx.deps
  if (message.kind !== 'text' || !message.body || message.senderId === null || store.social.bots.has(message.senderId)) return
  const sender = store.users.get(message.senderId)
  for (const bot of chatBots(store, chat)) {
    const a = accountOf(bot)
    const m = COMMAND_RE.exec(message.body.trim())
    const command = m && (m[2] === undefined || m[2].toLowerCase() === bot.handle) ? { name: m[1]!.toLowerCase() } : null
    if (m && !command) continue
    if (chat.kind !== 'direct' && a.groupPrivacy && !command) continue
    if (!a.scripted) {
      a.pending++
      continue
    }
    const answer = scriptAnswer(message.body, command, sender?.lang ?? 'en')
    botPost(ctx, chat, bot, answer.body, answer.buttons)
  }
}

export function botsRoutes(r: Router): void {
  r.on('GET', '/bots', (ctx): OwnBot[] => {
    const { user } = auth(ctx)
    return [...ctx.deps.store.social.bots.values()].filter((b) => accountOf(b).ownerId === user.id).map(ownBot)
  })

  r.on('POST', '/bots', (ctx): NewBotAnswer => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    const body = jsonBody(ctx)
    const handle = str(body, 'handle', 64)
    if (!HANDLE_RE.test(handle)) throw new HttpError(400, 'bad_bot_handle')
    if (store.social.botByHandle(handle)) throw new HttpError(409, 'handle_taken')
    const mine = [...store.social.bots.values()].filter((b) => accountOf(b).ownerId === user.id)
    if (mine.length >= BOTS_PER_USER) throw new HttpError(409, 'too_many_bots')
    const name = (body.name === undefined ? '' : str(body, 'name', 64)).trim() || handle
    const bot = addBot(store, { handle, name, ownerId: user.id })
    const a = accountOf(bot)
    return { bot: ownBot(bot), token: a.token, signingSecret: a.signingSecret }
  })

  r.on('PATCH', '/bots/:id', (ctx): OwnBot => {
    const { bot } = ownedBot(ctx)
    const value = jsonBody(ctx).groupPrivacy
    if (typeof value !== 'boolean') throw new HttpError(400, 'bad_request', { field: 'groupPrivacy' })
    accountOf(bot).groupPrivacy = value
    return ownBot(bot)
  })

  /** A new token; the old one stops working. The signing secret stays. */
  r.on('POST', '/bots/:id/token', (ctx) => {
    const { bot } = ownedBot(ctx)
    const a = accountOf(bot)
    a.token = newToken(bot.id)
    return { token: a.token }
  })

  r.on('DELETE', '/bots/:id', (ctx) => {
    const { bot } = ownedBot(ctx)
    const { social } = ctx.deps.store
    social.bots.delete(bot.id)
    for (const [chatId, ids] of social.chatBots)
      social.chatBots.set(
        chatId,
        ids.filter((id) => id !== bot.id),
      )
    return {}
  })

  r.on('GET', '/bots/handle/:handle', (ctx): BotProfile => {
    auth(ctx)
    const bot = ctx.deps.store.social.botByHandle(param(ctx, 'handle').toLowerCase())
    if (!bot) throw new HttpError(404, 'bot_not_found')
    return { id: bot.id, handle: bot.handle, name: bot.name }
  })

  /** {data}: a callback button of a bot's message; the bot's answer comes as a "bot_answer" frame. */
  r.on('POST', '/chats/:id/messages/:messageId/callback', (ctx): BotCallbackAnswer => {
    const { user } = auth(ctx)
    const { store, hub } = ctx.deps
    const chat = store.chatOf(param(ctx, 'id'), user.id)
    const message = chat?.messages.find((m) => m.id === param(ctx, 'messageId') && !m.deletedAt)
    const bot = message?.senderId ? store.social.bots.get(message.senderId) : undefined
    if (!chat || !message || !bot) throw new HttpError(404, 'not_found')
    const data = str(jsonBody(ctx), 'data', 64)
    const rows = (message.meta?.buttons ?? []) as BotButton[][]
    if (!Array.isArray(rows) || !rows.some((row) => Array.isArray(row) && row.some((b) => 'data' in b && b.data === data))) {
      throw new HttpError(400, 'bad_request', { field: 'data' })
    }
    const queryId = randomUUID()
    const a = accountOf(bot)
    if (!a.scripted) {
      a.pending++
    } else {
      const what = data === 'tea' || data === 'juice' || data === 'alert' ? data : null
      const text = what ? say(what, user.lang) : data
      // Sent once the answer carrying the query id has gone out.
      ctx.res.once('finish', () => hub.toUser(user.id, { type: 'bot_answer', chatId: chat.id, queryId, text, alert: data === 'alert' }))
    }
    return { queryId }
  })
}

/** A bot of a user (or of no one), with its account; a scripted one answers by itself. */
export function addBot(store: Store, input: { handle: string; name: string; ownerId: string | null; scripted?: boolean }): Bot {
  const bot: Bot = { id: randomUUID(), handle: input.handle, name: input.name }
  store.social.bots.set(bot.id, bot)
  const a = accountOf(bot)
  a.ownerId = input.ownerId
  if (input.scripted) {
    a.scripted = true
    a.commands = SCRIPTED_COMMANDS.map((c) => ({ ...c, descriptions: { ...c.descriptions } }))
  }
  botUser(store, bot)
  return bot
}

/** The direct chat between a person and a bot, made on first use. */
export function botChat(store: Store, bot: Bot, userId: string): Chat {
  return store.directChat(userId, bot.id) ?? store.newChat('direct', '', userId, [bot.id])
}

/** Control switches of bots (see the README). */
export function botsControl(control: Control): void {
  /** {handle, name?, ownerId?, chatId?}: a scripted bot, added to a group when `chatId` names one: `{botId}`. */
  control.on('POST /scripted-bots', (body, { store }) => {
    if (typeof body.handle !== 'string' || !/^[a-z][a-z0-9_]{2,31}$/.test(body.handle) || store.social.botByHandle(body.handle)) {
      throw new HttpError(400, 'bad_request', { field: 'handle' })
    }
    const ownerId = typeof body.ownerId === 'string' ? body.ownerId : null
    if (ownerId !== null && !store.users.has(ownerId)) throw new HttpError(404, 'not_found')
    const bot = addBot(store, {
      handle: body.handle,
      name: typeof body.name === 'string' ? body.name : body.handle,
      ownerId,
      scripted: true,
    })
    if (typeof body.chatId === 'string') {
      if (!store.chats.has(body.chatId)) throw new HttpError(404, 'not_found')
      store.social.chatBots.set(body.chatId, [...(store.social.chatBots.get(body.chatId) ?? []), bot.id])
    }
    return { botId: bot.id }
  })

  /** {botId, pending?, webhookLastError?}: what a bot's program would have left behind. */
  control.on('POST /bot-state', (body, { store }) => {
    const bot = typeof body.botId === 'string' ? store.social.bots.get(body.botId) : undefined
    if (!bot) throw new HttpError(404, 'not_found')
    const a = accountOf(bot)
    if (typeof body.pending === 'number') a.pending = body.pending
    if (body.webhookLastError === null || typeof body.webhookLastError === 'string') a.webhookLastError = body.webhookLastError
    return ownBot(bot)
  })
}
