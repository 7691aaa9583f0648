import assert from 'node:assert/strict'
import { test } from 'node:test'
import { botButtonsProblem, commandDescription, messageButtons, parseBotCommand } from './bots'
import { botStatusLines, findBotHandle, newBotRequest } from './bots-model'

test('parseBotCommand', () => {
  const CASES: [string, string, string, { name: string; args: string } | null][] = [
    ['addressed to this bot', '/Start@MyShopBot hello ', 'myshopbot', { name: 'start', args: 'hello' }],
    ['addressed to another bot', '/Start@MyShopBot hello ', 'otherbot', null],
    ['no handle', '  /help  ', 'anybot', { name: 'help', args: '' }],
    ['arguments over lines', '/order 2 tea\nno sugar', 'shopbot', { name: 'order', args: '2 tea\nno sugar' }],
    ['lone slash', '/', 'shopbot', null],
    ['empty', '', 'shopbot', null],
    ['plain text', 'hello /start', 'shopbot', null],
    ['handle too short', '/start@ab', 'ab', null],
    ['command too long', `/${'a'.repeat(33)}`, 'shopbot', null],
    ['no space before arguments', '/start-now', 'shopbot', null],
  ]
  for (const [name, text, handle, want] of CASES) assert.deepEqual(parseBotCommand(text, handle), want, name)
})

test('botButtonsProblem: the first failing check wins', () => {
  const data = (text = 'OK', d = 'ok') => ({ text, data: d })
  const url = (u: string) => ({ text: 'Open', url: u })
  const CASES: [string, unknown, string | null][] = [
    ['one data and one link button', [[data(), url('https://shop.example/x')]], null],
    ['full keyboard', Array.from({ length: 8 }, () => [data(), data(), data(), data()]), null],
    ['not a list', { rows: [] }, 'buttons_not_rows'],
    ['nine rows', Array.from({ length: 9 }, () => [data()]), 'too_many_rows'],
    ['empty row', [[data()], []], 'buttons_not_rows'],
    ['row not a list', [data()], 'buttons_not_rows'],
    ['five in a row', [[data(), data(), data(), data(), data()]], 'too_many_buttons'],
    ['row checks before button checks', [[{ text: '' }], [data(), data(), data(), data(), data()]], 'too_many_buttons'],
    ['button not an object', [['OK']], 'bad_button'],
    ['blank text', [[data('  ')]], 'bad_button_text'],
    ['text of 41', [[data('x'.repeat(41))]], 'bad_button_text'],
    ['text of 40 emoji', [[data('😀'.repeat(40))]], null],
    ['both data and url', [[{ text: 'x', data: 'd', url: 'https://a.example' }]], 'button_needs_data_or_url'],
    ['neither data nor url', [[{ text: 'x' }]], 'button_needs_data_or_url'],
    ['empty data', [[data('x', '')]], 'bad_button_data'],
    ['data of 65', [[data('x', 'd'.repeat(65))]], 'bad_button_data'],
    ['numeric data', [[{ text: 'x', data: 5 }]], 'bad_button_data'],
    ['http url', [[url('http://shop.example')]], 'bad_button_url'],
    ['javascript url', [[url('javascript:alert(1)')]], 'bad_button_url'],
    ['url of 513', [[url(`https://a.example/${'p'.repeat(495)}`)]], 'bad_button_url'],
    ['extra member', [[{ text: 'x', data: 'd', style: 'red' }]], 'bad_button'],
  ]
  for (const [name, rows, want] of CASES) assert.equal(botButtonsProblem(rows), want, name)
})

test('messageButtons draws only rows without a problem', () => {
  const rows = [[{ text: 'Yes', data: 'y' }]]
  assert.deepEqual(messageButtons({ buttons: rows }), rows)
  assert.deepEqual(messageButtons({ buttons: [[{ text: 'Go', url: 'http://x.example' }]] }), [])
  assert.deepEqual(messageButtons({}), [])
  assert.deepEqual(messageButtons(null), [])
})

test('commandDescription falls back to the default', () => {
  const c = { command: 'start', description: 'Start', descriptions: { ar: 'ابدأ', ckb: '  ' } }
  assert.equal(commandDescription(c, 'ar'), 'ابدأ')
  assert.equal(commandDescription(c, 'ckb'), 'Start')
  assert.equal(commandDescription(c, 'en'), 'Start')
  assert.equal(commandDescription({ description: 'Help' }, 'ar'), 'Help')
})

test('new bot handles and the finder', () => {
  const CASES: [string, string, string, unknown][] = [
    ['typed with @ and capitals', ' @Weather_Bot ', '', { body: { handle: 'weather_bot', name: 'weather_bot' } }],
    ['name trimmed', 'quizbot', '  Quiz  ', { body: { handle: 'quizbot', name: 'Quiz' } }],
    ["only 'bot'", 'bot', '', { error: 'badBotHandle' }],
    ['digit first', '1abcbot', '', { error: 'badBotHandle' }],
    ["no 'bot' ending", 'weather', '', { error: 'badBotHandle' }],
    ['two @', '@@newsbot', '', { error: 'badBotHandle' }],
    ['33 characters', `a${'b'.repeat(29)}bot`, '', { error: 'badBotHandle' }],
    ['32 characters', `a${'b'.repeat(28)}bot`, '', { body: { handle: `a${'b'.repeat(28)}bot`, name: `a${'b'.repeat(28)}bot` } }],
  ]
  for (const [name, handle, botName, want] of CASES) assert.deepEqual(newBotRequest(handle, botName), want, name)
  assert.equal(findBotHandle(' @School_News_Bot '), 'school_news_bot')
  assert.equal(findBotHandle(' @ '), null)
  assert.deepEqual(botStatusLines({ pending: 0, webhookLastError: null }), [])
  assert.deepEqual(
    botStatusLines({ pending: 3, webhookLastError: 'timeout' }).map((l) => [l.key, l.danger]),
    [
      ['botWaiting', false],
      ['botWebhookFailing', true],
    ],
  )
})
