// The UI kit, the chat list and the desktop adapters drawn by Debian's Chromium in Arabic (right to
// left) and English (left to right). Asserts layout facts: direction, which edge a slot sits on,
// sizes, roles and accessible names; never pixels.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtemp, rm } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { launchChromium } from '../support/chromium'
import { unreadTotal } from '@/platform/notifications/policy'
import { searchText } from '@/features/chats/preview'
import { foldForSearch } from '@/shared/lib/search'
import { boundT } from '@/shared/texts/lookup'
import { buildKitPage } from './kit/build'
import { makeChats } from './kit/fixtures'
import { serveExport, type StaticServer } from './static-server'

type Box = { x: number; y: number; width: number; height: number }

async function box(page: Page, testId: string): Promise<Box> {
  const b = await page.getByTestId(testId).first().boundingBox()
  assert.ok(b, `${testId} has no box`)
  return b
}

describe('UI kit and chat list in Chromium', () => {
  let dir: string
  let server: StaticServer
  let browser: Browser
  const problems: string[] = []

  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), 'kit-page-'))
    await buildKitPage(dir)
    server = await serveExport(dir)
    browser = await launchChromium()
  })
  after(async () => {
    await browser?.close()
    await server?.close()
    if (dir) await rm(dir, { recursive: true, force: true })
  })

  async function open(query: string, viewport = { width: 1200, height: 900 }): Promise<Page> {
    const page = await browser.newPage({ viewport })
    page.on('pageerror', (err) => problems.push(`${query}: ${err.message}`))
    page.on('console', (msg) => {
      // Failed loads are judged by their responses below.
      if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) problems.push(`${query}: ${msg.text()}`)
    })
    page.on('response', (res) => {
      if (res.status() >= 400 && new URL(res.url()).pathname !== '/favicon.ico') problems.push(`${query}: ${res.status()} ${res.url()}`)
    })
    await page.goto(`${server.origin}/${query}`)
    await page.locator('#root > *').first().waitFor()
    return page
  }

  for (const lang of ['ar', 'en'] as const) {
    test(`kit in ${lang}: direction, slot edges, measures and accessible names`, async () => {
      const t = boundT(lang)
      const rtl = lang === 'ar'
      const page = await open(`?lang=${lang}`)
      assert.equal(await page.evaluate(() => document.documentElement.dir), rtl ? 'rtl' : 'ltr')

      // Header: the start slot sits on the right in Arabic, on the left in English.
      const start = await box(page, 'kit-left')
      const end = await box(page, 'kit-right')
      const title = await page.getByRole('heading', { name: t('chats') }).boundingBox()
      assert.ok(title)
      if (rtl) assert.ok(start.x > title.x && title.x > end.x, 'start | title | end from the right')
      else assert.ok(start.x < title.x && title.x < end.x, 'start | title | end from the left')
      assert.ok(start.width >= 44 && start.height >= 44, 'icon buttons are at least 44 by 44')
      assert.equal(await page.getByRole('button', { name: '⚙' }).count(), 1)
      assert.equal(await page.getByRole('img', { name: t('verifiedChannelBadge') }).count(), 1)
      const family = await page.getByRole('heading', { name: t('chats') }).evaluate((el) => getComputedStyle(el).fontFamily)
      assert.match(family, /Noto Sans Arabic/)

      // Buttons and fields by their accessible names.
      for (const name of [t('save'), t('cancel'), t('create')]) assert.equal(await page.getByRole('button', { name }).count(), 1, name)
      assert.equal(await page.getByRole('button', { name: t('create') }).getAttribute('aria-disabled'), 'true')
      await page.getByRole('button', { name: t('create') }).click({ force: true })
      assert.equal(await page.getByTestId('ran').textContent(), '', 'a disabled button ignores presses')
      assert.equal(await page.getByLabel(t('phoneLabel')).evaluate((el) => el.tagName), 'INPUT')
      assert.equal(await page.getByLabel(t('search'), { exact: true }).evaluate((el) => el.tagName), 'INPUT')

      // Avatars: whole first graphemes, upper case, 44 square with radius size/3, type 0.42 of the size.
      const initials: string[] = []
      for (let i = 0; i < 5; i++) initials.push((await page.getByTestId(`avatar-${i}`).textContent()) ?? '')
      assert.deepEqual(initials, ['A', '?', 'أ', '😀', 'ڤ'])
      const avatar = await page
        .getByTestId('avatar-0')
        .locator('div')
        .first()
        .evaluate((el) => {
          const cs = getComputedStyle(el)
          const text = getComputedStyle(el.querySelector('div')!)
          return {
            w: el.getBoundingClientRect().width,
            h: el.getBoundingClientRect().height,
            r: cs.borderTopLeftRadius,
            font: text.fontSize,
          }
        })
      assert.deepEqual(avatar, { w: 44, h: 44, r: `${(44 / 3).toFixed(4).replace(/0+$/, '')}px`, font: '18.48px' })
      assert.equal((await box(page, 'avatar-big')).width, 64)

      // Banners: the empty one takes no space; the error one is on its ground.
      assert.equal(await page.getByTestId('banner-empty').count(), 0)
      assert.equal(await page.getByTestId('banner-error').evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(253, 236, 236)')

      // Ticks: one of each state by name, nothing in a channel.
      for (const state of ['sent', 'delivered', 'read']) {
        assert.equal(await page.getByTestId('ticks').getByRole('img', { name: state }).count(), 1, state)
      }
      assert.equal(await page.getByTestId('ticks').getByRole('img').count(), 3)

      // QR codes: 57 modules at 200 give a 195 square of 3-pixel modules, laid out left to right even
      // in an Arabic page, drawn as one path after the 4-module quiet zone on the left; an oversized value
      // gives an empty box of the full size, still named.
      const qr = page.getByTestId('qr-200').getByRole('img', { name: t('inviteLink') })
      const qrFacts = await qr.evaluate((el) => {
        const box = el.getBoundingClientRect()
        const svg = el.querySelector('svg')!
        const drawn = svg.getBoundingClientRect()
        return {
          w: box.width,
          h: box.height,
          dir: getComputedStyle(el).direction,
          drawn: [drawn.x - box.x, drawn.y - box.y, drawn.width, drawn.height],
          grid: svg.getAttribute('viewBox'),
          paths: svg.querySelectorAll('path').length,
          elements: el.querySelectorAll('*').length,
        }
      })
      assert.deepEqual(qrFacts, { w: 195, h: 195, dir: 'ltr', drawn: [12, 12, 171, 171], grid: '0 0 57 57', paths: 1, elements: 2 })
      const empty = page.getByTestId('qr-too-long').getByRole('img', { name: t('inviteLink') })
      assert.deepEqual(
        await empty.evaluate((el) => [el.getBoundingClientRect().width, el.getBoundingClientRect().height, el.children.length]),
        [264, 264, 0],
      )

      // The invite card: its QR named by the caption, the link written left to right, two share buttons.
      assert.equal(await page.getByRole('img', { name: t('inviteLink') }).count(), 3)
      const link = page.getByText('https://join.vesket.example/j/AbCdEfGhIjKlMnOpQrStUv')
      assert.deepEqual(await link.evaluate((el) => [getComputedStyle(el).direction, getComputedStyle(el).textAlign]), [
        'ltr',
        rtl ? 'right' : 'left',
      ])
      for (const name of [t('shareWhatsApp'), t('inviteShare')]) assert.equal(await page.getByRole('button', { name }).count(), 1)
      // Shared by the clipboard here (this browser has no share sheet): the text as another app gets
      // it, without the isolate marks that the page's own right-to-left texts carry.
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin })
      await page.getByRole('button', { name: t('inviteShare') }).click()
      await page.getByTestId('invite-copied').waitFor()
      assert.equal(
        await page.evaluate(() => navigator.clipboard.readText()),
        t('linkShareNeutral', { app: 'Vesket', link: 'https://join.vesket.example/j/AbCdEfGhIjKlMnOpQrStUv' }).replace(
          /[\u2068\u2069]/g,
          '',
        ),
      )

      // The segmented control: its choices in reading order from the start edge, one chosen; a press
      // chooses another. As radio buttons it may start with none chosen.
      const keys = ['text', 'image', 'video']
      const xs: number[] = []
      for (const key of keys) xs.push((await box(page, `seg-${key}`)).x)
      assert.deepEqual(
        xs,
        [...xs].sort((a, b) => (rtl ? b - a : a - b)),
        'choices from the start edge',
      )
      const chosen = async (prefix: string, ids: string[], attr: string) =>
        Promise.all(ids.map((id) => page.getByTestId(`${prefix}-${id}`).getAttribute(attr)))
      assert.equal(
        await page
          .getByRole('tablist')
          .getByRole('tab', { name: t('photo') })
          .count(),
        1,
      )
      assert.deepEqual(await chosen('seg', keys, 'aria-selected'), ['true', 'false', 'false'])
      await page.getByTestId('seg-video').click()
      assert.deepEqual(await chosen('seg', keys, 'aria-selected'), ['false', 'false', 'true'])
      assert.deepEqual(await chosen('pick', ['ar', 'en'], 'aria-checked'), ['false', 'false'])
      await page.getByRole('radiogroup').getByRole('radio', { name: 'English' }).click()
      assert.deepEqual(await chosen('pick', ['ar', 'en'], 'aria-checked'), ['false', 'true'])
      await page.close()
    })
  }

  test('sheet: an action closes then runs, keepOpen stays open, backdrop and cancel run nothing', async () => {
    const t = boundT('ar')
    const page = await open('?lang=ar')
    const ran = page.getByTestId('ran')
    const sheet = page.getByRole('dialog', { name: t('chatMenu') })
    await page.getByTestId('open-sheet').click()
    await sheet.waitFor()
    await page.getByTestId('act-keep').click()
    assert.equal(await ran.textContent(), 'keep')
    assert.equal(await sheet.count(), 1, 'keepOpen leaves the sheet open')
    await page.getByTestId('act-copy').click()
    await sheet.waitFor({ state: 'detached' })
    assert.equal(await ran.textContent(), 'keep,copy')
    for (const closer of ['sheet-backdrop', 'sheet-cancel']) {
      await page.getByTestId('open-sheet').click()
      await sheet.waitFor()
      await page.getByTestId(closer).click({ position: { x: 5, y: 5 } })
      await sheet.waitFor({ state: 'detached' })
    }
    assert.equal(await ran.textContent(), 'keep,copy')
    await page.close()

    // A sheet taller than the window: the title and the cancel row stay in the window, the rows
    // scroll between them, and the last row can be reached and pressed.
    const en = boundT('en')
    const tall = await open('?lang=en&rows=40', { width: 600, height: 500 })
    await tall.getByTestId('open-sheet').click()
    const dialog = tall.getByRole('dialog', { name: en('chatMenu') })
    await dialog.waitFor()
    const title = (await dialog.getByText(en('chatMenu'), { exact: true }).boundingBox())!
    const cancel = (await tall.getByTestId('sheet-cancel').boundingBox())!
    assert.ok(title.y >= 0 && cancel.y + cancel.height <= 500, JSON.stringify({ title, cancel }))
    await tall.getByTestId('act-row-40').click()
    await dialog.waitFor({ state: 'detached' })
    assert.equal(await tall.getByTestId('ran').textContent(), 'row 40')
    await tall.close()
  })

  test('desktop adapters: labels, unread count, tray menu, update banner and shortcuts', async () => {
    const t = boundT('ar')
    const page = await open('?lang=ar')
    const probe = () =>
      page.evaluate(() => {
        const p = (window as unknown as { __probe: { calls: [string, unknown][]; nav: string[] } }).__probe
        return { calls: structuredClone(p.calls), nav: [...p.nav] }
      })
    const emit = (event: string, payload: unknown) =>
      page.evaluate(([e, p]) => (window as unknown as { __probe: { emit: (e: string, p: unknown) => void } }).__probe.emit(e, p), [
        event,
        payload,
      ] as const)
    await page.waitForFunction(() => (window as unknown as { __probe: { calls: unknown[] } }).__probe.calls.length >= 2)
    const first = await probe()
    const labels = first.calls.find(([cmd]) => cmd === 'shell_set_labels')?.[1] as { labels: Record<string, string> }
    assert.equal(labels.labels.appName, 'فيسكت')
    assert.equal(labels.labels.newChat, t('newChat'))
    assert.ok(labels.labels.unread.includes('{n}'))
    for (const [name, text] of Object.entries(labels.labels)) assert.doesNotMatch(text, /[\u2066-\u2069]/, `${name}: ${text}`)
    assert.deepEqual(
      first.calls.filter(([cmd]) => cmd === 'shell_set_unread'),
      [['shell_set_unread', { count: unreadTotal(makeChats(3, 'me'), Date.now()) }]],
    )
    assert.equal(first.calls.filter(([cmd]) => cmd === 'shell_notify').length, 0, 'the list at start raises nothing')

    // A new message raises the badge once, and a notification only when the page has no focus.
    const total = unreadTotal(makeChats(3, 'me'), Date.now())
    const focused = await page.evaluate(() => document.hasFocus())
    await page.evaluate(() => (window as unknown as { __probe: { arrive: (id: string) => void } }).__probe.arrive('c1'))
    await page.waitForFunction(
      (n) => (window as unknown as { __probe: { calls: [string, unknown][] } }).__probe.calls.length > n,
      first.calls.length,
    )
    await emit('desktop:menu', 'unknown')
    const afterMessage = (await probe()).calls.slice(first.calls.length)
    assert.deepEqual(
      afterMessage.filter(([cmd]) => cmd === 'shell_set_unread'),
      [['shell_set_unread', { count: total + 1 }]],
    )
    assert.equal(afterMessage.filter(([cmd]) => cmd === 'shell_notify').length, focused ? 0 : 1)

    // Tray menu: new-chat and settings push their routes, anything else does nothing.
    await emit('desktop:menu', 'new-chat')
    await emit('desktop:menu', 'quit')
    await emit('desktop:menu', 'settings')
    assert.deepEqual((await probe()).nav, ['/new', '/settings'])

    // Update banner: shown on the announcement, gone when installing fails.
    await emit('desktop:update-ready', '0.2.0')
    const banner = page.getByTestId('desktop-update')
    await banner.waitFor()
    assert.match((await banner.textContent()) ?? '', /0\.2\.0/)
    await banner.getByRole('button', { name: t('updateRestart') }).click()
    await banner.waitFor({ state: 'detached' })
    assert.ok((await probe()).calls.some(([cmd]) => cmd === 'shell_install_update'))

    // Shortcuts (path /chat/c0, three chats). Ctrl+N from inside a text field types nothing.
    await page.evaluate(() => {
      const w = window as unknown as { __prevented: boolean[] }
      w.__prevented = []
      window.addEventListener(
        'keydown',
        (e) => {
          if (!['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) w.__prevented.push(e.defaultPrevented)
        },
        true,
      )
    })
    const field = page.getByLabel(t('search'), { exact: true })
    await field.focus()
    const before = (await probe()).nav.length
    for (const keys of ['Control+n', 'Control+5', 'Control+2', 'Control+Shift+N', 'Shift+Escape', 'Control+Comma'])
      await page.keyboard.press(keys)
    assert.equal(await field.inputValue(), '')
    assert.deepEqual((await probe()).nav.slice(before), ['/new', '/chat/c1', 'back', '/settings'])
    const prevented = await page.evaluate(() => (window as unknown as { __prevented: boolean[] }).__prevented)
    assert.deepEqual(prevented, [true, false, true, false, true, true])

    // Esc over an open sheet closes only the sheet; the next Esc goes back to the list.
    await page.getByTestId('open-sheet').click()
    const sheet = page.getByRole('dialog', { name: t('chatMenu') })
    // The sheet takes keys once it has faded in.
    await page.locator('[role="dialog"][aria-modal="true"]').waitFor()
    const navBefore = (await probe()).nav.length
    await page.keyboard.press('Escape')
    await sheet.waitFor({ state: 'detached' })
    await page.keyboard.press('Escape')
    await page.waitForFunction((n) => (window as unknown as { __probe: { nav: string[] } }).__probe.nav.length > n, navBefore)
    assert.deepEqual((await probe()).nav.slice(navBefore), ['back'])
    await page.close()
  })

  test('chat list of 5,000 in Arabic: a window of rows, right-to-left rows, offline strip, search narrows', async () => {
    const t = boundT('ar')
    const page = await open('?view=list&lang=ar&online=0&n=5000', { width: 600, height: 800 })
    await page.getByTestId('chat-row-c0').waitFor()
    assert.equal(await page.getByTestId('offline').textContent(), t('offlineBanner'))
    const rows = page.locator('[data-testid^="chat-row-"]')
    const count = await rows.count()
    assert.ok(count > 10 && count < 200, `only a window of rows is rendered (${count})`)
    assert.equal((await box(page, 'chat-row-c7')).height, 65)

    // Right to left: the avatar at the right, the time and counter at the left.
    const row = page.getByTestId('chat-row-c0')
    const facts = await row.evaluate((el) => {
      const kids = [...el.children].map((k) => k.getBoundingClientRect())
      return { avatar: kids[0].x, middle: kids[1].x, end: kids[2].x }
    })
    assert.ok(facts.avatar > facts.middle && facts.middle > facts.end, JSON.stringify(facts))
    assert.equal(await row.getByTestId('unread').textContent(), '3')
    assert.equal((await row.getByRole('img', { name: 'read' }).count()) + (await row.getByRole('img', { name: 'delivered' }).count()), 1)
    // A commit (here the last message of a new group) promises no encrypted message that is not there.
    assert.doesNotMatch((await page.getByTestId('chat-row-c2').textContent()) ?? '', new RegExp(t('e2eMessage')))
    assert.equal(
      await page
        .getByTestId('chat-row-c3')
        .getByRole('img', { name: t('botLabel') })
        .count(),
      1,
    )
    assert.equal(
      await page
        .getByTestId('chat-row-c1')
        .getByRole('img', { name: t('verifiedChannelBadge') })
        .count(),
      1,
    )

    // Search with the Kurdish keheh finds titles written with the Arabic kaf.
    const want = makeChats(5000, 'me')
      .slice(5)
      .filter((c) => foldForSearch(searchText(c)).includes(foldForSearch('کریم')))
      .map((c) => c.id)
    assert.ok(want.length > 50)
    await page.getByLabel(t('search'), { exact: true }).fill('کریم')
    await page.waitForFunction(() => !document.querySelector('[data-testid="chat-row-c0"]'))
    const shown = await rows.evaluateAll((els) => els.map((el) => el.getAttribute('data-testid')!.slice('chat-row-'.length)))
    assert.ok(shown.length > 0 && shown.length < 200)
    assert.deepEqual(shown, want.slice(0, shown.length))
    await page.close()
  })

  test('chat list in English, wide: list pane, selected row, left-to-right rows, the empty list', async () => {
    const t = boundT('en')
    const page = await open('?view=list&lang=en&wide=1', { width: 1200, height: 800 })
    assert.equal((await box(page, 'list-pane')).width, 380)
    assert.equal(await page.getByText(t('webPickChat')).count(), 1)
    const row = page.getByTestId('chat-row-c5')
    await row.click()
    assert.equal(await row.getAttribute('aria-selected'), 'true')
    assert.equal(await row.evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(222, 219, 238)')
    const facts = await row.evaluate((el) => [...el.children].map((k) => k.getBoundingClientRect().x))
    assert.ok(facts[0] < facts[1] && facts[1] < facts[2], JSON.stringify(facts))
    assert.equal(await page.getByTestId('offline').count(), 0)
    assert.match((await page.getByTestId('chat-row-c4').textContent()) ?? '', /📞 Outgoing call · \u20661:15\u2069/)

    // The list reorders between press and release (a message moves c9 to the top, under the pointer):
    // the press opens the row it went down on, once.
    const target = page.getByTestId('chat-row-c3')
    const at = (await target.boundingBox())!
    await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2)
    await page.mouse.down()
    const navBefore = await page.evaluate(() => (window as unknown as { __probe: { nav: string[] } }).__probe.nav.length)
    await page.evaluate(() => (window as unknown as { __probe: { toTop: (id: string) => void } }).__probe.toTop('c9'))
    await page.waitForFunction(() => {
      const rows = [...document.querySelectorAll('[data-testid^="chat-row-"]')]
      return rows[0]?.getAttribute('data-testid') === 'chat-row-c9'
    })
    const under = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x!, y!)?.closest('[data-testid^="chat-row-"]')?.getAttribute('data-testid'),
      [at.x + at.width / 2, at.y + at.height / 2],
    )
    assert.equal(under, 'chat-row-c2', 'another row is under the pointer now')
    await page.mouse.up()
    await page.waitForFunction((n) => (window as unknown as { __probe: { nav: string[] } }).__probe.nav.length > n, navBefore)
    assert.deepEqual(await page.evaluate((n) => (window as unknown as { __probe: { nav: string[] } }).__probe.nav.slice(n), navBefore), [
      '/chat/c3',
    ])
    assert.equal(await target.getAttribute('aria-selected'), 'true')
    // A key press opens the focused row, as with any button.
    await page.getByTestId('chat-row-c7').focus()
    await page.keyboard.press('Enter')
    await page.waitForFunction(() => (window as unknown as { __probe: { nav: string[] } }).__probe.nav.at(-1) === '/chat/c7')
    await page.close()

    const empty = await open('?view=list&lang=en&empty=1', { width: 600, height: 800 })
    assert.equal(await empty.getByText(t('noChats')).count(), 1)
    for (const name of [t('joinByLink'), t('addContact')]) assert.equal(await empty.getByRole('button', { name }).count(), 1)
    await empty.close()
    assert.deepEqual(problems, [])
  })
})
