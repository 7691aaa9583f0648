// Sign-in, settings and the approving screen in Chromium against the test server (and, for linking,
// a new device whose link commands vesket-core-host answers): the phone sign-in of the demo account
// with the development code, wrong and rate-limited codes, a code typed in Arabic digits; settings
// changes shown only after the server accepted them; the language turning the page; a pasted link code.
import assert from 'node:assert/strict'
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, describe, test } from 'node:test'
import type { Browser, Page } from 'playwright-core'
import { launchChromium } from '../support/chromium'
import { cachedBuild } from '../support/page-build-cache'
import { API_ORIGIN_MARK, APP_ROOT, apiRewrite, testPageBuild } from '../support/test-page'
import { DEMO_PHONE, seedDemo, type DemoAccount } from '../../../testserver/src/seed.ts'
import { startHarness, type Harness } from '../../../testserver/src/testing.ts'
import { waitFor } from '../../../tests/support/wait.mjs'
import { approveLink, approvingE2E } from '@/features/link/approve'
import { SEALED_MARK, dataKeyName } from '@/shared/lib/sealed-storage'
import { parseLinkCode } from '@/features/link/link-code'
import { linkAsNewDevice, newDeviceE2E, thisDeviceName } from '@/features/link/new-device'
import { linkKeysOver } from '@/features/link/native-keys'
import { httpLinkServer, LONG_POLL_TIMEOUT_MS } from '@/features/link/server'
import { boundPlainT, boundT, type Lang, type StringKey, type Vars } from '@/shared/texts'
import { coreHostWithKeyring } from '../support/core-host'
import { memoryValues } from '../support/memory-values'
import { openStored, openedInPage } from '../support/sealed-values'
import { serveExport, type StaticServer } from './static-server'

const here = path.dirname(fileURLToPath(import.meta.url))
/** Screenshots are kept here for a person to look at. */
const SHOTS = process.env.SIGNIN_SHOTS ?? path.join(tmpdir(), 'vesket-signin-shots')

let h: Harness
let demo: DemoAccount
let browser: Browser
let site: StaticServer
let out: string

before(async () => {
  out = mkdtempSync(path.join(tmpdir(), 'vesket-signin-page-'))
  site = await serveExport(
    out,
    apiRewrite(() => h.origin),
  )
  h = await startHarness({ extraOrigins: [site.origin] })
  demo = seedDemo(h.server.store)
  await cachedBuild(
    {
      ...testPageBuild({ router: path.join(here, 'signin/router.ts'), apiOrigin: API_ORIGIN_MARK, loader: { '.png': 'dataurl' } }),
      entryPoints: [path.join(here, 'signin/entry.tsx')],
      format: 'iife',
      target: 'chrome110',
    },
    { outdir: out, outfile: 'page.js' },
  )
  const head = readFileSync(path.join(APP_ROOT, 'public/index.html'), 'utf8')
  writeFileSync(
    path.join(out, 'index.html'),
    head.replace('%WEB_TITLE%', 'Vesket').replace('</body>', '<script src="/page.js" defer></script></body>'),
  )
  mkdirSync(SHOTS, { recursive: true })
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  await h?.close()
  await site?.close()
  if (out) rmSync(out, { recursive: true, force: true })
})

async function open(at = '/login'): Promise<{ page: Page; problems: string[] }> {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 900, height: 1000 } })
  const page = await context.newPage()
  const problems: string[] = []
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
  await page.addInitScript('window.process = { env: {} };')
  await page.goto(`${site.origin}${at}`)
  return { page, problems }
}

/** A text as the page shows it in a language. */
const t = (lang: Lang, key: StringKey, vars?: Vars) => boundT(lang)(key, vars)
const ARABIC_DIGITS = (ascii: string) => ascii.replace(/[0-9]/g, (d) => String.fromCharCode(0x0660 + Number(d)))
const text = async (page: Page, id: string) => (await page.getByTestId(id).textContent()) ?? ''
const dir = (page: Page) => page.evaluate(() => document.documentElement.dir)
const loggedBodies = async (method: string, route: string) =>
  (await h.log()).filter((r) => r.method === method && r.path.split('?')[0] === route).map((r) => JSON.parse(r.body ?? '{}'))

/** From the number phase to the code phase with the demo number; answers the development code. */
async function askCode(page: Page, typed: string): Promise<string> {
  await page.getByTestId('phone').fill(typed)
  await page.getByTestId('send-code').click()
  const hint = await page.getByTestId('dev-code').textContent()
  const code = /[0-9]{6}/.exec(hint ?? '')?.[0]
  assert.ok(code, `the development code is shown: ${hint}`)
  return code
}

describe('sign-in by phone', () => {
  test("the demo number, a wrong code, then the development code typed in Arabic digits: the account's chats", async () => {
    const { page, problems } = await open()
    assert.equal(await dir(page), 'rtl', 'Arabic first')
    await page.getByTestId('lang-en').click()
    await page.waitForFunction(() => document.documentElement.dir === 'ltr')
    assert.equal(await page.getByRole('heading').textContent(), t('en', 'welcome'))
    await page.screenshot({ path: path.join(SHOTS, 'login-en.png') })
    await page.getByTestId('lang-ar').click()
    await page.waitForFunction(() => document.documentElement.dir === 'rtl')
    await page.getByTestId('phone').fill('0720 123 4567')
    await page.getByTestId('send-code').click()
    assert.equal(await text(page, 'error'), t('ar', 'badPhone'), 'a number that is no Iraqi mobile is refused before sending')
    await h.clearLog()
    const code = await askCode(page, '٠٧٧٠ ١٢٣ ٤٥٦٧')
    assert.deepEqual(await loggedBodies('POST', '/auth/otp/request'), [{ phone: '٠٧٧٠ ١٢٣ ٤٥٦٧' }], 'sent as typed')
    assert.equal(await text(page, 'sent-to'), DEMO_PHONE)
    await page.screenshot({ path: path.join(SHOTS, 'login-code-ar.png') })

    // The code field takes the focus when it shows: digits typed at once land in it.
    await page.keyboard.type(code.slice(0, 5))
    assert.equal(await page.getByTestId('code').inputValue(), code.slice(0, 5))
    assert.equal(await page.getByTestId('verify').getAttribute('aria-disabled'), 'true', 'five digits are not enough')
    const wrong = code === '000000' ? '111111' : '000000'
    await page.getByTestId('code').fill(wrong)
    await page.getByTestId('verify').click()
    await page.getByTestId('error').waitFor()
    assert.equal(await text(page, 'error'), t('ar', 'badCode'))
    assert.equal(await page.getByTestId('code').inputValue(), wrong, 'the typed code stays')

    await page.getByTestId('code').fill(ARABIC_DIGITS(code))
    await page.getByTestId('verify').click()
    await page.getByTestId('chats').waitFor()
    const verify = (await loggedBodies('POST', '/auth/otp/verify')).at(-1)
    assert.equal(verify.code, code, 'the code goes out in ASCII digits')
    // A browser tab is not the desktop program: it signs in as the web, named after the system.
    assert.deepEqual([verify.device, verify.platform], ['Vesket Web · Linux', 'web'])
    await page.waitForFunction(() => JSON.parse(document.querySelector('[data-testid=chats]')!.textContent!).length > 0)
    const titles = JSON.parse(await text(page, 'chats')) as string[]
    assert.ok(titles.includes('ليلى حسن') && titles.includes('کاروان ئەحمەد') && titles.includes('Vesket News'), titles.join(', '))
    assert.equal(titles.length, demo.chats.length)
    assert.deepEqual(problems, [])
    await page.context().close()
  })

  test('in a browser, linking to a phone says that a browser cannot link and leads back to the phone number', async () => {
    const { page, problems } = await open()
    await h.clearLog()
    await page.getByTestId('link-with-phone').click()
    await page.getByTestId('link-error').waitFor()
    assert.equal(await text(page, 'link-error'), t('ar', 'linkNeedsApp'))
    assert.equal(await page.getByTestId('try-again').count(), 0, 'trying again cannot help')
    assert.deepEqual(
      (await h.log()).filter((r) => r.path.startsWith('/devices/links')),
      [],
      'no link is asked of the server',
    )
    await page.screenshot({ path: path.join(SHOTS, 'link-browser-ar.png') })
    await page.getByTestId('link-back').click()
    await page.getByTestId('phone').waitFor()
    await page.getByTestId('lang-en').click()
    await page.getByTestId('link-with-phone').click()
    await page.getByText(t('en', 'linkNeedsApp')).waitFor()
    await page.screenshot({ path: path.join(SHOTS, 'link-browser-en.png') })
    assert.deepEqual(problems, [])
    await page.context().close()
  })

  test('a rate-limited verify shows its text and keeps the code; changing the number clears the code phase', async () => {
    const { page } = await open()
    const code = await askCode(page, '07701234567')
    await h.control('POST', 'net/rules', {
      action: 'fail',
      method: 'POST',
      path: '/auth/otp/verify',
      status: 429,
      body: { error: 'rate_limited' },
      count: 1,
    })
    await page.getByTestId('code').fill(code)
    await page.getByTestId('verify').click()
    await page.getByTestId('error').waitFor()
    assert.equal(await text(page, 'error'), t('ar', 'rateLimited'))
    assert.notEqual(await page.getByTestId('verify').getAttribute('aria-disabled'), 'true', 'the busy state ended')
    await page.getByTestId('change-number').click()
    assert.equal(await page.getByTestId('phone').inputValue(), '07701234567')
    assert.equal(await page.getByTestId('dev-code').count(), 0)
    await page.context().close()
  })
})

/** A fresh account signed in on the page and showing the settings screen. */
async function settingsOf(name: string) {
  const me = await h.user(name)
  const { page, problems } = await open()
  await page.getByTestId('phone').waitFor()
  await page.evaluate(([token, userId]) => (window as any).__app.signIn(token, userId), [me.token, me.userId])
  await page.getByTestId('chats').waitFor()
  await page.evaluate(() => (window as any).__router.push('/settings'))
  await page.getByTestId('section-profile').waitFor()
  const api = (method: string, route: string, body?: unknown, token = me.token) =>
    h
      .fetch(`${h.origin}${route}`, {
        method,
        headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
        ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
      })
      .then((r) => r.json())
  return { me, page, problems, api }
}

const profileShown = (page: Page) => page.evaluate(() => (window as any).__app.me)
const fail = (method: string, route: string) =>
  h.control('POST', 'net/rules', { action: 'fail', method, path: route, status: 500, count: 1 })

describe('settings', () => {
  test('display name, privacy, ending a session and unblocking change only after the server accepted them', async () => {
    const { me, page, problems, api } = await settingsOf('Nour')
    const other = await h.control('POST', 'users', { phone: me.phone })
    const pest = await h.user('Pest')
    await api('POST', '/blocks', { userId: pest.userId })
    await page.evaluate(() => (window as any).__router.back())
    await page.evaluate(() => (window as any).__router.push('/settings'))
    await page.getByTestId(`blocked-${pest.userId}`).waitFor()
    await page.waitForFunction(() => document.querySelectorAll('[data-testid^=session-]').length === 2)

    // display name: a refused save shows the failure and the saved name
    await page.getByTestId('display-name').fill('Nour Ali')
    await fail('PATCH', '/me')
    await page.getByTestId('save-name').click()
    await page.getByTestId('error-profile').waitFor()
    assert.equal(await text(page, 'error-profile'), t('ar', 'somethingWrong'))
    assert.equal(await page.getByTestId('display-name').inputValue(), 'Nour')
    assert.equal((await profileShown(page)).displayName, 'Nour')
    await page.getByTestId('display-name').fill('Nour Ali')
    await page.getByTestId('save-name').click()
    await page.waitForFunction(() => (window as any).__app.me.displayName === 'Nour Ali')
    assert.equal(await page.getByTestId('error-profile').count(), 0)

    // who can add: the filled choice moves only with the server
    const checked = (choice: string) => page.getByTestId(`wca-${choice}`).getAttribute('aria-checked')
    assert.equal(await checked('everyone'), 'true')
    await fail('PATCH', '/me')
    await page.getByTestId('wca-nobody').click()
    await page.getByTestId('error-whoCanAdd').waitFor()
    assert.deepEqual([await checked('everyone'), await checked('nobody')], ['true', 'false'])
    await page.getByTestId('wca-nobody').click()
    await page.waitForFunction(() => (window as any).__app.me.whoCanAdd === 'nobody')
    assert.deepEqual([await checked('everyone'), await checked('nobody')], ['false', 'true'])
    assert.equal(await page.getByTestId('error-whoCanAdd').count(), 0)

    // another session: the current one has no action; a refused end keeps the row
    const sessions = (await api('GET', '/me/sessions')) as { id: string; current: boolean }[]
    const mine = sessions.find((s) => s.current)!
    const theirs = sessions.find((s) => !s.current)!
    await page.getByTestId('section-devices').screenshot({ path: path.join(SHOTS, 'settings-devices-ar.png') })
    assert.equal(await page.getByTestId(`end-${mine.id}`).count(), 0)
    assert.equal(await text(page, `end-${theirs.id}`), t('ar', 'signOutDevice'))
    await fail('DELETE', `/me/sessions/${theirs.id}`)
    await page.getByTestId(`end-${theirs.id}`).click()
    await page.getByTestId('confirm-end').click()
    await page.getByTestId('error-devices').waitFor()
    assert.equal(await page.getByTestId(`session-${theirs.id}`).count(), 1)
    await page.getByTestId(`end-${theirs.id}`).click()
    await page.getByTestId('confirm-end').click()
    await page.getByTestId(`session-${theirs.id}`).waitFor({ state: 'detached' })
    const left = await h.fetch(`${h.origin}/me`, { headers: { authorization: `Bearer ${other.token}` } })
    assert.equal(left.status, 401, 'the ended session is gone on the server')

    // unblock
    await fail('DELETE', `/blocks/${pest.userId}`)
    await page.getByTestId(`unblock-${pest.userId}`).click()
    await page.getByTestId('error-blocked').waitFor()
    assert.equal(await page.getByTestId(`blocked-${pest.userId}`).count(), 1)
    await page.getByTestId(`unblock-${pest.userId}`).click()
    await page.getByTestId('section-blocked').waitFor({ state: 'detached' })
    assert.deepEqual(await api('GET', '/blocks'), [])

    // no admin button for a user; the about line off the desktop
    assert.equal(await page.getByTestId('admin').count(), 0)
    assert.equal(await text(page, 'about'), 'Vesket · dev build')
    assert.deepEqual(problems, [])
    await page.context().close()
  })

  test('the friend-invite row: a failed fetch says so and a press tries again; the sheet copies, opens WhatsApp and keeps the invite cached', async () => {
    const me = await h.user('Inviter')
    const { page, problems } = await open()
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: site.origin })
    await page.context().route('https://wa.me/**', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '' }))
    await page.getByTestId('phone').waitFor()
    await page.evaluate(([token, userId]) => (window as any).__app.signIn(token, userId), [me.token, me.userId])
    await page.getByTestId('chats').waitFor()
    // The first fetch (on opening) and the first press both fail.
    await h.control('POST', 'net/rules', { action: 'fail', method: 'GET', path: '/me/invite', status: 500, count: 2 })
    await page.evaluate(() => (window as any).__router.push('/settings'))
    const row = page.getByTestId('friend-invite')
    await row.getByText(t('ar', 'networkDown')).waitFor()
    await row.click()
    // The press fetched again (and failed again).
    await waitFor(async () => (await loggedBodies('GET', '/me/invite')).length >= 2, 'the press fetches the invite again')
    await row.getByText(t('ar', 'networkDown')).waitFor()
    assert.equal(await page.getByTestId('friend-invite-text').count(), 0)

    // The next press fetches it: the sheet holds the invite's own text; the count shows on the row.
    await row.click()
    const box = page.getByTestId('friend-invite-text')
    await box.waitFor()
    const invite = (await h.fetch(`${h.origin}/me/invite`, { headers: { authorization: `Bearer ${me.token}` } }).then((r) => r.json())) as {
      link: string
    }
    assert.equal(await box.textContent(), boundPlainT('ar')('friendInviteText', { link: invite.link }))
    await row.getByText(t('ar', 'friendInviteNone')).waitFor()
    const dialog = page.getByRole('dialog')
    assert.equal(await dialog.getByTestId('sheet-cancel').textContent(), t('ar', 'linkCancel'))
    await page.screenshot({ path: path.join(SHOTS, 'friend-invite-ar.png') })
    await dialog.getByTestId('friend-copy').click()
    await dialog.getByText(t('ar', 'friendInviteCopied')).waitFor()
    // What leaves the page is the plain text: no isolate marks around the product name.
    const plainText = boundPlainT('ar')('friendInviteText', { link: invite.link })
    assert.doesNotMatch(plainText, /[\u2066-\u2069]/)
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), plainText)
    const [popup] = await Promise.all([page.context().waitForEvent('page'), dialog.getByTestId('friend-whatsapp').click()])
    assert.equal(popup.url().split('?')[0], 'https://wa.me/')
    assert.equal(new URL(popup.url()).searchParams.get('text'), plainText)
    await popup.close()
    assert.equal(await page.getByTestId('friend-invite-text').count(), 0, 'the sheet closed after WhatsApp')
    const cached = await page.evaluate((id) => localStorage.getItem(`zelk.cache.friendInvite.${id}`), me.userId)
    assert.equal(JSON.parse(cached!).link, invite.link)
    await page.evaluate(() => (window as any).__app.setLang('en'))
    await row.click()
    await box.waitFor()
    await page.screenshot({ path: path.join(SHOTS, 'friend-invite-en.png') })
    assert.deepEqual(problems, [])
    await page.context().close()
  })

  test('deleting the account: the button waits for 9 characters; the number typed in Arabic digits goes out in ASCII', async () => {
    const { me, page, problems } = await settingsOf('Leaving')
    await page.getByTestId('delete-account').click()
    await page.getByTestId('delete-confirm').fill('07700000')
    assert.equal(await page.getByTestId('delete-go').getAttribute('aria-disabled'), 'true')
    const typed = ARABIC_DIGITS(`0${me.phone.slice(4)}`)
    await page.getByTestId('delete-confirm').fill(`${typed} `)
    await h.clearLog()
    await page.getByTestId('delete-go').click()
    await page.getByTestId('phone').waitFor()
    const sent = (await h.log()).find((r) => r.method === 'DELETE' && r.path === '/me')!
    assert.deepEqual(JSON.parse(sent.body!), { confirmPhone: `0${me.phone.slice(4)}` })
    assert.equal((await h.fetch(`${h.origin}/me`, { headers: { authorization: `Bearer ${me.token}` } })).status, 401)
    assert.deepEqual(problems, [])
    await page.context().close()
  })

  test('switching to English and back turns the page; the admin button follows the loaded role', async () => {
    const { me, page, problems } = await settingsOf('Lang')
    await page.screenshot({ path: path.join(SHOTS, 'settings-ar.png'), fullPage: true })
    await page.getByTestId('lang-en').click()
    await page.waitForFunction(() => document.documentElement.dir === 'ltr')
    assert.equal(await page.getByRole('heading').first().textContent(), t('en', 'settings'))
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en')
    await page.screenshot({ path: path.join(SHOTS, 'settings-en.png'), fullPage: true })
    await h.control('POST', 'account', { userId: me.userId, platformRole: 'moderator' })
    await page.evaluate(() => (window as any).__app.refreshMe())
    await page.getByTestId('admin').waitFor()
    await page.getByTestId('lang-ar').click()
    await page.waitForFunction(() => document.documentElement.dir === 'rtl')
    assert.equal(await page.getByRole('heading').first().textContent(), t('ar', 'settings'))
    const patched = (await loggedBodies('PATCH', '/me')).map((b) => b.lang).filter(Boolean)
    assert.deepEqual(patched.slice(-2), ['en', 'ar'])
    assert.deepEqual(problems, [])
    await page.context().close()
  })
})

describe('linking, both sides', () => {
  const core = coreHostWithKeyring()

  test("a pasted code: review, approve, and the new device ends with this page's cached chats", async () => {
    const { me, page, problems, api } = await settingsOf('Approver')
    const peer = await h.user('Friend')
    await api('POST', '/chats/direct', { userId: peer.userId })
    await page.evaluate(() => (window as any).__app.refreshChats())
    const chatsKey = `zelk.cache.chats.${me.userId}`
    await waitFor(async () => (await openedInPage(page, me.userId, chatsKey))?.includes('Friend'), 'the cached chat list', 15_000)
    await page.getByTestId('link-device').click()

    await page.getByTestId('link-paste').fill('hello there')
    await page.getByTestId('link-paste-go').click()
    await page.getByTestId('link-not-a-code').waitFor()
    assert.equal(await text(page, 'link-not-a-code'), t('ar', 'linkNotACode'))

    const values = memoryValues()
    let shown: (url: string) => void = () => {}
    const code = new Promise<string>((resolve) => (shown = resolve))
    const device = linkAsNewDevice({
      server: httpLinkServer({ baseUrl: h.origin, sessionToken: () => null, fetch: h.fetch }),
      e2e: newDeviceE2E(values),
      keys: linkKeysOver(core.host().invoke),
      name: thisDeviceName('', true),
      platform: 'windows',
      onCode: (url) => shown(url),
    })
    await page.getByTestId('link-paste').fill(`  ${await code}  `)
    await page.getByTestId('link-paste-go').click()
    await page.getByTestId('link-review').waitFor()
    assert.equal(await text(page, 'link-review'), t('ar', 'linkConfirmTitle', { name: '\u2068Vesket Desktop · Windows\u2069' }))
    await page.screenshot({ path: path.join(SHOTS, 'link-review-ar.png') })
    await page.getByTestId('link-approve').click()
    await page.getByTestId('link-done').waitFor({ timeout: 20_000 })
    const result = await device
    assert.equal(result.userId, me.userId)
    assert.equal(result.history.result, 'imported')
    // This page's cached list, opened from its sealed storage, is what the new device received.
    assert.equal(values.map.get(chatsKey), await openedInPage(page, me.userId, chatsKey))
    const sessions = (await api('GET', '/me/sessions')) as { name: string; linked: boolean }[]
    assert.ok(
      sessions.some((s) => s.linked && s.name === 'Vesket Desktop · Windows'),
      JSON.stringify(sessions),
    )
    assert.deepEqual(problems, [])
    await page.context().close()
  })
})

describe('linking, the desktop as the new device', () => {
  const core = coreHostWithKeyring()

  test('the sign-in route opens linking once; the phone approves the shown code; the desktop signs in with its chats', async () => {
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 900, height: 1000 } })
    const page = await context.newPage()
    const problems: string[] = []
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
    const codes: string[] = []
    await page.exposeFunction('__host', async (cmd: string, args: object) => {
      try {
        const ok = await core.host().invoke(cmd as never, args as never)
        if (cmd === 'link_code_url') codes.push(ok as string)
        return { ok }
      } catch (err) {
        return { err }
      }
    })
    await page.addInitScript(`
      window.process = { env: {} };
      window.__WEBSHELL_IPC__ = {
        invoke: async (cmd, args) => { const a = await window.__host(cmd, args); if ('err' in a) throw a.err; return a.ok },
        listen: async () => 1,
        unlisten: async () => {},
      };`)
    await page.goto(`${site.origin}/login`)
    await page.getByTestId('link-renews').waitFor()
    assert.deepEqual(await page.evaluate(() => location.pathname), '/link-device', 'linking opened on top of the sign-in')
    assert.equal(codes.length, 1)
    assert.ok(codes[0]!.startsWith('vesket://link?v=1&id='))
    assert.equal(await page.getByRole('img', { name: t('ar', 'linkScanTitle') }).count(), 1, 'the code is drawn')
    await page.screenshot({ path: path.join(SHOTS, 'link-device-ar.png') })

    // going back shows the phone sign-in, and the sign-in route does not open linking again
    await page.getByTestId('back').click()
    await page.getByTestId('phone').waitFor()
    await page.getByTestId('link-with-phone').click()
    await page.getByTestId('link-renews').waitFor()
    assert.equal(codes.length, 2, 'a fresh run with a new code')

    const phone = await h.user('Phone')
    const cachedPage = '[{"id":"m1","seq":1,"body":"from the phone"}]'
    const history = memoryValues({ [`zelk.cache.chats.${phone.userId}`]: '[]', [`zelk.cache.msgs.${phone.userId}.c1`]: cachedPage })
    await approveLink({
      server: httpLinkServer({ baseUrl: h.origin, sessionToken: () => phone.token, fetch: h.fetch }),
      e2e: approvingE2E(phone.userId, history),
      code: parseLinkCode(codes[1]!)!,
      userId: phone.userId,
    })
    await page.getByTestId('chats').waitFor({ timeout: 20_000 })
    // The history is stored sealed under the data key that the keychain holds.
    const msgsKey = `zelk.cache.msgs.${phone.userId}.c1`
    const storedPage = await page.evaluate((k) => localStorage.getItem(k), msgsKey)
    assert.ok(storedPage?.startsWith(SEALED_MARK), 'the history is stored sealed')
    const dataKey = await core.host().invoke('keychain_get' as never, { key: dataKeyName(phone.userId) } as never)
    assert.equal(await openStored(dataKey, phone.userId, msgsKey, storedPage), cachedPage, 'the history was imported')
    const token = await core.host().invoke('keychain_get' as never, { key: 'zelk.token' } as never)
    const me = await h.fetch(`${h.origin}/me`, { headers: { authorization: `Bearer ${token as string}` } })
    assert.equal((await me.json()).id, phone.userId, 'the keychain holds the new session')
    assert.deepEqual(problems, [])
    await context.close()
  })

  /**
   * The linking screen on a page whose desktop marker hands the commands to the core host, with a
   * keychain the test can lock and, when asked, the page's clock in the test's hands. Answers the
   * link codes shown so far.
   */
  async function linkingPage(lang: Lang, options: { clock?: boolean } = {}) {
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 900, height: 1000 } })
    const page = await context.newPage()
    const problems: string[] = []
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
    const codes: string[] = []
    await page.exposeFunction('__host', async (cmd: string, args: object) => {
      try {
        const ok = await core.host().invoke(cmd as never, args as never)
        if (cmd === 'link_code_url') codes.push(ok as string)
        return { ok }
      } catch (err) {
        return { err }
      }
    })
    await page.addInitScript(`
      window.process = { env: {} };
      localStorage.setItem('zelk.lang', ${JSON.stringify(lang)});
      window.__keychainLocked = false;
      window.__WEBSHELL_IPC__ = {
        invoke: async (cmd, args) => {
          if (window.__keychainLocked && cmd === 'keychain_set') throw { code: 'keychain', message: 'keychain: the collection is locked' };
          const a = await window.__host(cmd, args); if ('err' in a) throw a.err; return a.ok
        },
        listen: async () => 1,
        unlisten: async () => {},
      };`)
    if (options.clock) await page.clock.install()
    // The sign-in route opens linking on top of itself.
    await page.goto(`${site.origin}/login`)
    await page.getByTestId('link-renews').waitFor()
    return { context, page, problems, codes }
  }

  /** The phone approves the code and sends its (empty) history. */
  async function phoneApproves(code: string) {
    const phone = await h.user('Phone')
    const history = memoryValues({ [`zelk.cache.chats.${phone.userId}`]: '[]' })
    const server = httpLinkServer({ baseUrl: h.origin, sessionToken: () => phone.token, fetch: h.fetch })
    await approveLink({ server, e2e: approvingE2E(phone.userId, history), code: parseLinkCode(code)!, userId: phone.userId })
    const linked = async () =>
      (
        (await (await h.fetch(`${h.origin}/me/sessions`, { headers: { authorization: `Bearer ${phone.token}` } })).json()) as {
          linked: boolean
        }[]
      ).some((s) => s.linked)
    return { phone, linked }
  }

  test('the keychain refuses the new session: the error with try again, which signs in once the keychain takes it', async () => {
    for (const lang of ['ar', 'en'] as const) {
      const { context, page, problems, codes } = await linkingPage(lang)
      await page.evaluate(() => ((window as any).__keychainLocked = true))
      await phoneApproves(codes[0]!)
      await page.getByTestId('link-error').waitFor({ timeout: 20_000 })
      assert.equal(await text(page, 'link-error'), t(lang, 'keyringLocked'))
      await page.screenshot({ path: path.join(SHOTS, `link-device-signin-refused-${lang}.png`) })
      // Still locked: the same error again, and no new code (the link stands).
      await page.getByTestId('try-again').click()
      await page.getByTestId('link-error').waitFor()
      await page.evaluate(() => ((window as any).__keychainLocked = false))
      await page.getByTestId('try-again').click()
      await page.getByTestId('chats').waitFor({ timeout: 20_000 })
      assert.equal(codes.length, 1, 'try again signed in with the issued session')
      assert.deepEqual(problems, [])
      await context.close()
    }
  })

  test('the keychain refuses the session a phone code gave: the keyring text; verify again keeps that session, the code is sent once', async () => {
    for (const lang of ['ar', 'en'] as const) {
      const { context, page, problems } = await linkingPage(lang)
      await page.getByTestId('back').click()
      await page.getByTestId('phone').waitFor()
      await page.evaluate(() => ((window as any).__keychainLocked = true))
      const code = await askCode(page, '07701234567')
      await h.clearLog()
      await page.getByTestId('code').fill(code)
      await page.getByTestId('verify').click()
      await page.getByTestId('error').waitFor({ timeout: 20_000 })
      assert.equal(await text(page, 'error'), t(lang, 'keyringLocked'))
      await page.screenshot({ path: path.join(SHOTS, `login-keyring-locked-${lang}.png`) })
      await page.evaluate(() => ((window as any).__keychainLocked = false))
      await page.getByTestId('verify').click()
      await page.getByTestId('chats').waitFor({ timeout: 20_000 })
      assert.equal((await loggedBodies('POST', '/auth/otp/verify')).length, 1, 'the code went to the server once')
      assert.deepEqual(problems, [])
      await context.close()
    }
  })

  test('the keychain refuses the new session and the user goes back: the session is ended on the server', async () => {
    const { context, page, problems, codes } = await linkingPage('ar')
    await page.evaluate(() => ((window as any).__keychainLocked = true))
    const { linked } = await phoneApproves(codes[0]!)
    await page.getByTestId('link-error').waitFor({ timeout: 20_000 })
    assert.equal(await linked(), true, 'the new device holds a session until it gives up')
    await page.getByTestId('back').click()
    await page.getByTestId('phone').waitFor()
    await waitFor(async () => !(await linked()), 'the session ended on the server')
    assert.equal(await linked(), false, 'no session left behind on the account')
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('a code poll whose connection went quiet is given up at its time limit, and an expired code gives way to a new one', async () => {
    await h.control('POST', 'links/config', { ttlMs: 30_000 })
    // only this test's rule is listed: the spent failures of earlier tests stay in the list
    await h.control('DELETE', 'net/rules')
    await h.control('POST', 'net/rules', { method: 'GET', path: '/devices/links/*', action: 'hang', count: 1 })
    try {
      const { context, page, problems, codes } = await linkingPage('ar', { clock: true })
      await waitFor(async () => ((await h.control('GET', 'net/rules')) as { fired: number }[])[0]!.fired > 0, 'the poll reached the server')
      // The poll's time limit passes on the page's clock; by then the code has run out.
      await page.clock.runFor(LONG_POLL_TIMEOUT_MS + 1000)
      await waitFor(() => codes.length >= 2, 'a new code')
      await page.clock.setSystemTime(Date.now())
      await page.waitForFunction(() => !/0:00/.test(document.querySelector('[data-testid=link-renews]')?.textContent ?? '0:00'))
      await page.screenshot({ path: path.join(SHOTS, 'link-device-new-code-ar.png') })
      assert.deepEqual(problems, [])
      await context.close()
    } finally {
      await h.control('DELETE', 'net/rules')
      await h.control('POST', 'links/config', { reset: true })
    }
  })
})
