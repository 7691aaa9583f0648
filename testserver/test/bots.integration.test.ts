// Bots: making and managing them, finding one by handle, the scripted bot answering commands and
// buttons, and what a bot hears in a group.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { TestClient } from '../src/test-client.ts'
import type { ChatBotInfo, OwnBot } from '../../app/src/platform/api/contract/bots.ts'
import type { ChatSummary } from '../../app/src/platform/api/contract/chats.ts'
import type { Message } from '../../app/src/platform/api/contract/messages.ts'
import { ApiError } from '../../app/src/platform/api/errors.ts'
import { startHarness, type Harness } from '../src/testing.ts'
import { listen } from './frames.ts'

let h: Harness
before(async () => {
  h = await startHarness()
})
after(() => h.close())

/** A person who reads English (the scripted bot answers in the reader's language). */
async function person(name: string) {
  const u = await h.user(name)
  const api = new TestClient(u.token, { baseUrl: h.origin, fetch: h.fetch })
  await api.updateMe({ lang: 'en' })
  return { id: u.userId, token: u.token, api }
}
async function refused(run: Promise<unknown>, status: number, code: string, name = ''): Promise<void> {
  await assert.rejects(run, (err: unknown) => {
    assert.ok(err instanceof ApiError, String(err))
    assert.deepEqual([err.status, err.code], [status, code], name)
    return true
  })
}

describe("the user's bots", () => {
  test('made with a handle, token and secret shown once, privacy, a new token, deleted', async () => {
    const dev = await person('Dev')
    const other = await person('Other')
    for (const handle of ['bot', '1abcbot', 'weather', 'Weather_Bot'])
      await refused(dev.api.createBot(handle, ''), 400, 'bad_bot_handle', handle)
    const made = await dev.api.createBot('weather_bot', '  ')
    assert.deepEqual([made.bot.handle, made.bot.name, made.bot.pending, made.bot.groupPrivacy], ['weather_bot', 'weather_bot', 0, true])
    assert.match(made.token, /^[^:]+:[A-Za-z0-9_-]{20,}$/)
    assert.ok(made.signingSecret.length >= 32)
    await refused(other.api.createBot('weather_bot', 'Copy'), 409, 'handle_taken')

    const listed: OwnBot[] = await dev.api.myBots()
    assert.deepEqual(
      listed.map((b) => b.id),
      [made.bot.id],
    )
    assert.deepEqual(await other.api.myBots(), [])
    assert.equal((await dev.api.updateBot(made.bot.id, { groupPrivacy: false })).groupPrivacy, false)
    await refused(other.api.updateBot(made.bot.id, { groupPrivacy: true }), 404, 'bot_not_found')
    const { token } = await dev.api.resetBotToken(made.bot.id)
    assert.notEqual(token, made.token)
    assert.equal((await other.api.botProfile('weather_bot')).id, made.bot.id)

    await dev.api.deleteBot(made.bot.id)
    await refused(other.api.botProfile('weather_bot'), 404, 'bot_not_found')
    assert.deepEqual(await dev.api.myBots(), [])
  })
})

describe('the scripted bot', () => {
  test('answers commands with text and buttons, and a button with a bot_answer frame', async () => {
    const ana = await person('Ana')
    const { botId } = await h.control('POST', 'scripted-bots', { handle: 'shop_helper_bot', name: 'Helper' })
    const found = await ana.api.botProfile('Shop_Helper_Bot')
    assert.equal(found.id, botId)
    const chat = await ana.api.direct(botId)
    const summary = ((await ana.api.chats()) as ChatSummary[]).find((c) => c.id === chat.id)!
    assert.equal(summary.peer?.bot, true)
    const bots: ChatBotInfo[] = await ana.api.call('GET', `/chats/${chat.id}/bots`)
    assert.deepEqual(
      bots.map((b) => [b.handle, b.commands.map((c) => c.command)]),
      [['shop_helper_bot', ['start', 'menu', 'help']]],
    )

    await ana.api.send(chat.id, '/menu@shop_helper_bot', 'c1')
    await ana.api.send(chat.id, '/menu@otherbot', 'c2')
    await ana.api.send(chat.id, '/nope', 'c3')
    const list: Message[] = await ana.api.messages(chat.id)
    assert.deepEqual(
      list.map((m) => [m.senderId === botId ? 'bot' : 'ana', m.body]),
      [
        ['ana', '/menu@shop_helper_bot'],
        ['bot', 'What would you like today?'],
        ['ana', '/menu@otherbot'],
        ['ana', '/nope'],
        ['bot', "I don't know that command. Try /help."],
      ],
    )
    const menu = list[1]!
    assert.deepEqual((menu.meta?.buttons as unknown[][] | undefined)?.[0]?.[0], { text: '☕ Tea', data: 'tea' })

    const sock = await listen(h, ana.token)
    const callback = (data: string) => ana.api.call('POST', `/chats/${chat.id}/messages/${menu.id}/callback`, { data })
    const { queryId } = await callback('alert')
    const frame = await sock.until((f) => f.type === 'bot_answer' && f.queryId === queryId)
    assert.deepEqual(frame, { type: 'bot_answer', chatId: chat.id, queryId, text: 'This is an alert from the bot.', alert: true })
    const tea = await callback('tea')
    assert.deepEqual(await sock.until((f) => f.type === 'bot_answer' && f.queryId === tea.queryId), {
      type: 'bot_answer',
      chatId: chat.id,
      queryId: tea.queryId,
      text: 'You chose tea ☕',
      alert: false,
    })
    await refused(callback('coffee'), 400, 'bad_request', "data the message's buttons do not carry")
    await refused(
      ana.api.call('POST', `/chats/${chat.id}/messages/${list[0]!.id}/callback`, { data: 'tea' }),
      404,
      'not_found',
      "not a bot's message",
    )
    sock.ws.close()
  })

  test('in a group with privacy on, a bot hears only its commands; other bots count what waits for them', async () => {
    const ana = await person('Ana')
    const bo = await person('Bo')
    const group = await ana.api.group('Team', [bo.id])
    const { botId } = await h.control('POST', 'scripted-bots', { handle: 'team_helper_bot', chatId: group.chatId })
    const made = await ana.api.createBot('team_stats_bot', 'Stats')
    await ana.api.call('POST', `/chats/${group.chatId}/bots`, { handle: 'team_stats_bot' })

    await bo.api.send(group.chatId, 'just chatting', 'g1')
    await bo.api.send(group.chatId, '/help', 'g2')
    await bo.api.send(group.chatId, '/help@team_helper_bot', 'g3')
    const list: Message[] = await bo.api.messages(group.chatId)
    assert.deepEqual(
      list.map((m) => [m.senderId === botId ? 'bot' : 'bo', m.body]),
      [
        ['bo', 'just chatting'],
        ['bo', '/help'],
        ['bot', 'Commands: /start, /menu, /help'],
        ['bo', '/help@team_helper_bot'],
        ['bot', 'Commands: /start, /menu, /help'],
      ],
    )
    assert.equal(
      ((await ana.api.myBots()) as OwnBot[]).find((b) => b.id === made.bot.id)?.pending,
      1,
      'only the command without a handle was for it',
    )

    await ana.api.updateBot(made.bot.id, { groupPrivacy: false })
    await bo.api.send(group.chatId, 'now it hears this', 'g4')
    assert.equal(((await ana.api.myBots()) as OwnBot[]).find((b) => b.id === made.bot.id)?.pending, 2)
  })
})
