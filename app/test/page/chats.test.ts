// The exported page in Chromium against the test server, signed in with a seeded account: the chat
// list in Arabic, Sorani Kurdish and English, wide and narrow layouts, search, the offline strip, and
// the sign-in guard. Layout facts are asserted (edges, sizes, routes), never pixels.
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, describe, test } from 'node:test'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { launchChromium } from '../support/chromium'
import { startHarness, type Harness } from '../../../testserver/src/testing.ts'
import { TestClient } from '../../../testserver/src/test-client.ts'
import { PRODUCT_API_URL } from '@/platform/api/config'
import { LIST_PANE_WIDTH } from '@/state/constants'
import { boundT } from '@/shared/texts/lookup'
import type { Lang } from '@/shared/texts'
import { serveExport, type StaticServer } from './static-server'

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist')
const shots = process.env.SCREENSHOT_DIR ?? mkdtempSync(path.join(tmpdir(), 'vesket-chats-shots-'))

let h: Harness
let site: StaticServer
let browser: Browser
let me: { userId: string; token: string }
const chatIds: Record<string, string> = {}
/** Puts the list back as seeded after a test opened (and so read) chats: Sara unread, the group newest. */
let restoreUnread: (tag: string) => Promise<void>
// Titles of the seeded chats, as the list shows them.
const AHMAD = 'أحمد'
const SARA = 'Sara  Ali'
const TEAM = 'فريق الكتابة'

before(async () => {
  assert.ok(existsSync(path.join(dist, 'index.html')), `no export in ${dist}: run "npm run export" first`)
  // The page's compiled-in server is the product's; it is pointed at the test server as it is served.
  let origin = ''
  site = await serveExport(dist, (script) => script.replaceAll(PRODUCT_API_URL, origin))
  h = await startHarness({ extraOrigins: [site.origin] })
  origin = h.origin

  me = await h.user('Me')
  const ahmad = await h.user(AHMAD)
  const sara = await h.user(SARA)
  const api = (token: string) => new TestClient(token, { baseUrl: h.origin, fetch: h.fetch })
  const direct1 = await api(ahmad.token).direct(me.userId)
  await api(ahmad.token).send(direct1.id, 'السلام عليكم', 'a-1')
  const direct2 = await api(sara.token).direct(me.userId)
  await api(sara.token).send(direct2.id, 'See you tomorrow', 's-1')
  const team = await api(me.token).group(TEAM, [ahmad.userId, sara.userId])
  await api(me.token).send(team.id, 'الاجتماع الساعة العاشرة', 'm-1')
  restoreUnread = async (tag) => {
    await api(sara.token).send(direct2.id, 'See you tomorrow', `s-${tag}`)
    await api(me.token).send(team.id, 'الاجتماع الساعة العاشرة', `m-${tag}`)
  }
  Object.assign(chatIds, { ahmad: direct1.id, sara: direct2.id, team: team.id })

  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  await h?.close()
  await site?.close()
  if (!process.env.SCREENSHOT_DIR) rmSync(shots, { recursive: true, force: true })
})

interface Opened {
  context: BrowserContext
  page: Page
  problems: string[]
}

/** Opens a path with the seeded session (or none) in a language, at a window size. */
async function open(
  at: string,
  { lang = 'ar' as Lang, width = 1200, height = 800, signedIn = true, as = null as { userId: string; token: string } | null } = {},
): Promise<Opened> {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width, height } })
  const page = await context.newPage()
  const problems: string[] = []
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) problems.push(msg.text())
  })
  page.on('response', (res) => {
    if (res.status() >= 400 && !res.url().endsWith('/favicon.ico')) problems.push(`${res.status()} ${res.url()}`)
  })
  const who = as ?? me
  const seed = signedIn ? { 'zelk.token': who.token, 'zelk.user': who.userId, 'zelk.lang': lang } : { 'zelk.lang': lang }
  await page.addInitScript((items) => {
    if (sessionStorage.getItem('seeded')) return
    sessionStorage.setItem('seeded', '1')
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v)
  }, seed)
  await page.goto(`${site.origin}${at}`)
  return { context, page, problems }
}

const row = (page: Page, key: string) => page.getByTestId(`chat-row-${chatIds[key]}`)

async function box(page: Page, testId: string) {
  const b = await page.getByTestId(testId).first().boundingBox()
  assert.ok(b, `${testId} has no box`)
  return b
}

describe('chat list against the test server', () => {
  for (const lang of ['ar', 'ckb', 'en'] as const) {
    test(`wide layout in ${lang}: list pane at the start edge, rows, picker beside it`, async () => {
      const t = boundT(lang)
      const rtl = lang !== 'en'
      const { context, page, problems } = await open('/', { lang })
      await row(page, 'team').waitFor()
      assert.deepEqual(await page.evaluate(() => [document.documentElement.dir, document.documentElement.lang]), [
        rtl ? 'rtl' : 'ltr',
        lang,
      ])
      const pane = await box(page, 'list-pane')
      assert.equal(Math.round(pane.width), LIST_PANE_WIDTH)
      if (rtl) assert.equal(Math.round(pane.x + pane.width), 1200, 'the list pane sits on the right')
      else assert.equal(Math.round(pane.x), 0, 'the list pane sits on the left')
      await page.getByText(t('webPickChat')).waitFor()
      assert.equal(await page.getByRole('heading', { name: t('chats') }).count(), 1)
      // Newest first: the group's message was sent last.
      const order = await page.locator('[data-testid^="chat-row-"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-testid')))
      assert.deepEqual(order, [`chat-row-${chatIds.team}`, `chat-row-${chatIds.sara}`, `chat-row-${chatIds.ahmad}`])
      assert.match((await row(page, 'ahmad').innerText()) ?? '', /السلام عليكم/)
      // The group's last message is the user's own: it carries a tick, and counts as nothing unread.
      assert.match(await row(page, 'team').innerText(), /الاجتماع الساعة العاشرة/)
      assert.equal(await row(page, 'team').getByTestId('unread').count(), 0)
      assert.equal(await row(page, 'sara').getByTestId('unread').innerText(), '1')
      // The realtime connection comes up: the header says so.
      await page.getByText(t('online'), { exact: true }).waitFor()
      if (lang !== 'ckb') await page.screenshot({ path: path.join(shots, `chats-wide-${lang}.png`) })

      // Opening a chat keeps the list and marks the row; the conversation route replaces the picker.
      await row(page, 'sara').click()
      await page.waitForURL(`**/chat/${chatIds.sara}`)
      assert.equal(await row(page, 'sara').getAttribute('aria-selected'), 'true')
      assert.equal(await row(page, 'ahmad').getAttribute('aria-selected'), 'false')
      await page.getByTestId('chat-screen').waitFor()
      // A second chat replaces the first: back returns to the picker, not to the first chat.
      await row(page, 'ahmad').click()
      await page.waitForURL(`**/chat/${chatIds.ahmad}`)
      await page.goBack()
      await page.waitForURL((url) => url.pathname === '/')
      // The spaces in the other pane: their tab is the current one, and the chats tab leads back.
      const tab = (name: 'chats' | 'spaces') => page.getByTestId(`tab-${name}`)
      assert.deepEqual(
        [await tab('chats').getAttribute('aria-selected'), await tab('spaces').getAttribute('aria-selected')],
        ['true', 'false'],
      )
      await tab('spaces').click()
      await page.waitForURL('**/spaces')
      await page.waitForFunction(() => document.querySelector('[data-testid="tab-spaces"]')?.getAttribute('aria-selected') === 'true')
      assert.equal(await tab('chats').getAttribute('aria-selected'), 'false')
      if (lang !== 'ckb') await page.screenshot({ path: path.join(shots, `chats-wide-spaces-${lang}.png`) })
      await tab('chats').click()
      await page.waitForURL((url) => url.pathname === '/')
      assert.equal(await tab('chats').getAttribute('aria-selected'), 'true')
      assert.deepEqual(problems, [])
      await context.close()
      await restoreUnread(lang)
    })
  }

  test('narrow layout: the list alone in a centred column; a row opens its chat over it', async () => {
    const { context, page, problems } = await open('/', { lang: 'en', width: 800, height: 700 })
    await row(page, 'team').waitFor()
    assert.equal(await page.getByTestId('list-pane').count(), 0)
    const column = await box(page, 'narrow-layout')
    assert.deepEqual([Math.round(column.x), Math.round(column.width)], [40, 720])
    await page.screenshot({ path: path.join(shots, 'chats-narrow-en.png') })
    await row(page, 'team').click()
    await page.waitForURL(`**/chat/${chatIds.team}`)
    await page.getByTestId('chat-screen').waitFor()
    await page.getByTestId('chat-list').waitFor({ state: 'hidden' })
    await page.getByTestId('chat-back').click()
    await page.waitForURL((url) => url.pathname === '/')
    await row(page, 'team').waitFor()
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('search narrows the list by folded title and preview', async () => {
    const { context, page, problems } = await open('/', { lang: 'ar' })
    await row(page, 'team').waitFor()
    const shown = () =>
      page.locator('[data-testid^="chat-row-"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-testid')!.slice(9)))
    const field = page.getByTestId('chat-search')
    const cases: [string, string[]][] = [
      ['احمد', [chatIds.ahmad!]], // bare alef finds the hamza form
      ['SARA ALI', [chatIds.sara!]], // case and inner white space folded
      ['العاشره', [chatIds.team!]], // the preview is searched; teh marbuta folds to heh
      ['کتابه', [chatIds.team!]], // keheh finds kaf
      ['zzz', []],
      ['   ', [chatIds.team!, chatIds.sara!, chatIds.ahmad!]],
    ]
    for (const [query, expected] of cases) {
      await field.fill(query)
      // The list follows the field at a lower priority: wait for it to settle on the expected rows.
      const want = JSON.stringify(expected.map((id) => `chat-row-${id}`))
      await page
        .waitForFunction(
          (w) =>
            JSON.stringify([...document.querySelectorAll('[data-testid^="chat-row-"]')].map((e) => e.getAttribute('data-testid'))) === w,
          want,
          { timeout: 120_000 },
        )
        .catch(async () => assert.deepEqual(await shown(), expected, query))
    }
    assert.deepEqual(problems, [])
    await context.close()
  })

  // A message sent while the other person's app is closed: one tick until their app is open again,
  // then delivered (they have it, though they have not opened the chat), then read.
  for (const lang of ['ar', 'en'] as const) {
    test(`in ${lang}, the sender's ticks: sent while the other app is closed, delivered once it is open, read once the chat is`, async () => {
      const writer = await h.user(`Writer ${lang}`)
      const other = await h.user(`Away ${lang}`)
      const chat = await new TestClient(writer.token, { baseUrl: h.origin, fetch: h.fetch }).direct(other.userId)
      const sender = await open(`/chat/${chat.id}`, { lang, as: writer })
      await sender.page.getByTestId('composer-input').fill('are you there?')
      await sender.page.getByTestId('composer-input').press('Enter')
      const tickIs = (state: string) =>
        sender.page.getByTestId(`chat-row-${chat.id}`).locator(`[role="img"][aria-label="${state}"]`).waitFor({ timeout: 20_000 })
      await tickIs('sent')

      const reader = await open('/', { lang, as: other })
      await reader.page.getByTestId(`chat-row-${chat.id}`).waitFor()
      await tickIs('delivered')
      await sender.page.screenshot({ path: path.join(shots, `chat-ticks-delivered-${lang}.png`) })
      await reader.page.getByTestId(`chat-row-${chat.id}`).click()
      await tickIs('read')
      assert.deepEqual([...sender.problems, ...reader.problems], [])
      await reader.context.close()
      await sender.context.close()
    })
  }

  // The browser going offline leaves the socket open (nothing is sent on it to notice): the page's
  // own network events must turn the header and the strip, without the server closing anything.
  for (const lang of ['ar', 'en'] as const) {
    test(`in ${lang}, the header and the offline strip follow the browser's network: offline at once, online again when it is back`, async () => {
      const t = boundT(lang)
      const { context, page, problems } = await open('/', { lang })
      await page.getByText(t('online'), { exact: true }).waitFor()
      assert.equal(await page.getByTestId('offline').count(), 0)
      await context.setOffline(true)
      await page.getByTestId('offline').waitFor({ timeout: 15_000 })
      assert.equal(await page.getByTestId('offline').innerText(), t('offlineBanner'))
      assert.ok(await page.getByText('…', { exact: true }).isVisible())
      assert.equal(await page.getByText(t('online'), { exact: true }).count(), 0)
      await page.screenshot({ path: path.join(shots, `chats-offline-${lang}.png`) })
      await context.setOffline(false)
      await page.getByTestId('offline').waitFor({ state: 'detached', timeout: 20_000 })
      await page.getByText(t('online'), { exact: true }).waitFor()
      // Reconnection noise is expected while the network was away.
      assert.deepEqual(
        problems.filter((p) => !/WebSocket|ERR_INTERNET_DISCONNECTED|net::/.test(p)),
        [],
      )
      await context.close()
    })
  }

  test('signed out, every guarded route goes to login; login signed in goes to the list', async () => {
    for (const at of [
      '/',
      '/chat/x',
      '/settings',
      '/business/b1',
      '/limits',
      '/transparency',
      '/channels',
      '/verify/c1',
      '/school-setup',
    ]) {
      const { context, page } = await open(at, { signedIn: false })
      await page
        .waitForURL((url) => url.pathname === '/login', { timeout: 10_000 })
        .catch(() => {
          throw new Error(`${at} stayed at ${page.url()}`)
        })
      await page.getByTestId('login-screen').waitFor()
      await context.close()
    }
    const { context, page } = await open('/login', { signedIn: true, width: 800 })
    await page.waitForURL((url) => url.pathname === '/')
    await row(page, 'team').waitFor()
    await context.close()
  })

  test('a path that leads nowhere says so in its own words, signed in or out, and leads back', async () => {
    for (const [lang, signedIn] of [
      ['ar', true],
      ['en', false],
    ] as const) {
      const { context, page, problems } = await open('/no/such/page', { lang, signedIn, width: 800 })
      const screen = page.getByTestId('screen-not-found')
      await screen.getByText(boundT(lang)('pageNotFound'), { exact: true }).waitFor()
      await page.screenshot({ path: path.join(shots, `not-found-${lang}.png`) })
      await screen.getByRole('button', { name: boundT(lang)('back'), exact: true }).click()
      await page.waitForFunction((to) => location.pathname === to, signedIn ? '/' : '/login')
      await page.getByTestId(signedIn ? `chat-row-${chatIds.team}` : 'login-screen').waitFor()
      assert.deepEqual(problems, [])
      await context.close()
    }
  })
})
