import assert from 'node:assert/strict'
import { test } from 'node:test'
import { assessLink, atHandle, findLinks, matchingCommands, messageLinkRisk, safeHost, type ChatBot } from './links'

test('findLinks: schemes and www. at a word start, stopped by spaces, quotes and Arabic punctuation, trailing marks cut', () => {
  const CASES: [string, string[]][] = [
    ['see www.x.com).', ['www.x.com']],
    ['HTTPS://Example.com/a?b=1!', ['HTTPS://Example.com/a?b=1']],
    ['شوف https://a.iq/ص،وبعدين', ['https://a.iq/ص']],
    ['two: http://a.com, and www.b.org؟', ['http://a.com', 'www.b.org']],
    ['<a href="https://q.com/x">', ['https://q.com/x']],
    ['nowww.x.com and xhttp://y.com', []],
    ['no links here', []],
  ]
  for (const [text, want] of CASES) assert.deepEqual(findLinks(text), want, text)
})

test('assessLink: levels and reasons', () => {
  const CASES: [string, string | null, string[]][] = [
    ['www.x.com', 'warn', ['not_https']],
    ['http://example.com', 'warn', ['not_https']],
    ['https://example.com/path', 'ok', []],
    ['https://192.168.1.1/a', 'danger', ['ip_host']],
    ['https://[::1]/a', 'danger', ['ip_host']],
    ['https://xn--pple-43d.com', 'danger', ['punycode']],
    ['https://аpple.com', 'danger', ['punycode', 'mixed_script']],
    ['https://bit.ly/abc', 'warn', ['shortener']],
    ['https://user:pw@bank.com', 'danger', ['userinfo']],
    ['https://a.b.c.d.example.com', 'warn', ['many_subdomains']],
    ['https://prize.xyz', 'warn', ['odd_tld']],
    ['https://bank.com.login.verify.tk', 'warn', ['many_subdomains', 'odd_tld']],
    ['http://', null, []],
  ]
  for (const [link, level, reasons] of CASES) {
    const risk = assessLink(link)
    if (level === null) {
      assert.equal(risk, null, link)
      continue
    }
    assert.deepEqual([risk?.level, risk?.reasons], [level, reasons], link)
  }
  const www = assessLink('www.x.com')!
  assert.deepEqual([www.url, www.host], ['http://www.x.com/', 'www.x.com'])
})

test('messageLinkRisk: the first danger wins over an earlier warning; none without links', () => {
  assert.equal(messageLinkRisk('see www.a.com then https://1.2.3.4/x')?.host, '1.2.3.4')
  assert.equal(messageLinkRisk('http://a.com http://b.com')?.host, 'a.com')
  assert.equal(messageLinkRisk('https://ok.com'), null)
  assert.equal(messageLinkRisk('hello'), null)
})

test('safeHost and atHandle', () => {
  assert.equal(safeHost('https://Shop.Example:8443/x'), 'shop.example')
  assert.equal(safeHost('not a url'), null)
  assert.equal(atHandle('quiz_bot'), '\u2066@quiz_bot\u2069')
})

test('matchingCommands: command and handle prefixes, bot order, at most six', () => {
  const bot = (handle: string, ...commands: string[]): ChatBot => ({
    id: handle,
    handle,
    commands: commands.map((command) => ({ command })),
  })
  const bots = [bot('news_bot', 'start', 'stop', 'headlines'), bot('weather', 'start', 'stats', 'forecast'), bot('wear', 'style')]
  const pairs = (typed: string) => matchingCommands(bots, typed).map((m) => `${m.bot.handle}/${m.command.command}`)
  assert.deepEqual(pairs('/st@wea'), ['weather/start', 'weather/stats', 'wear/style'])
  assert.deepEqual(pairs('/ST'), ['news_bot/start', 'news_bot/stop', 'weather/start', 'weather/stats', 'wear/style'])
  assert.deepEqual(pairs('/@news'), ['news_bot/start', 'news_bot/stop', 'news_bot/headlines'])
  assert.deepEqual(pairs('/st art'), [])
  assert.deepEqual(pairs('start'), [])
  const many = [bot('a', 'c1', 'c2', 'c3', 'c4'), bot('b', 'c5', 'c6', 'c7')]
  assert.equal(matchingCommands(many, '/c').length, 6)
  assert.equal(matchingCommands(many, '/').at(-1)?.command.command, 'c6')
})
