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
import { build } from 'esbuild'
import { chromium, type Browser, type Page } from 'playwright-core'
import { DEMO_PHONE, seedDemo, type DemoAccount } from '../../../testserver/src/seed.ts'
import { startHarness, type Harness } from '../../../testserver/src/testing.ts'
import { linkAsNewDevice, newDeviceE2E, thisDeviceName } from '../../src/link/new-device'
import { linkKeysOver } from '../../src/link/native-keys'
import { httpLinkServer } from '../../src/link/server'
import { t } from '../../src/texts'
import { CoreHost, freshHome, requireCoreHost, startKeyring, type Keyring } from '../support/core-host'
import { memoryValues } from '../support/memory-values'
import { serveExport, type StaticServer } from './static-server'

const here = path.dirname(fileURLToPath(import.meta.url))
const appRoot = path.resolve(here, '../..')
/** Screenshots are kept here for a person to look at. */
const SHOTS = process.env.SIGNIN_SHOTS ?? path.join(tmpdir(), 'vesket-signin-shots')

let h: Harness
let demo: DemoAccount
let browser: Browser
let site: StaticServer
let out: string

before(async () => {
  out = mkdtempSync(path.join(tmpdir(), 'vesket-signin-page-'))
  site = await serveExport(out)
  h = await startHarness({ extraOrigins: [site.origin] })
  demo = seedDemo(h.server.store)
  await build({
    entryPoints: [path.join(here, 'signin/entry.tsx')],
    outfile: path.join(out, 'page.js'),
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: 'chrome110',
    jsx: 'automatic',
    alias: { 'react-native': 'react-native-web', 'expo-router': path.join(here, 'signin/router.ts') },
    resolveExtensions: ['.web.tsx', '.web.ts', '.web.js', '.tsx', '.ts', '.js', '.jsx', '.json'],
    loader: { '.js': 'jsx', '.png': 'dataurl' },
    define: {
      'process.env.EXPO_PUBLIC_API_URL': JSON.stringify(h.origin),
      'process.env.NODE_ENV': '"production"',
      __DEV__: 'false',
      global: 'globalThis',
    },
    absWorkingDir: appRoot,
    logLevel: 'error',
  })
  const head = readFileSync(path.join(appRoot, 'public/index.html'), 'utf8')
  writeFileSync(path.join(out, 'index.html'), head.replace('%WEB_TITLE%', 'Vesket').replace('</body>', '<script src="/page.js" defer></script></body>'))
  mkdirSync(SHOTS, { recursive: true })
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  })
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
  test('the demo number, a wrong code, then the development code typed in Arabic digits: the account\'s chats', async () => {
    const { page, problems } = await open()
    assert.equal(await dir(page), 'rtl', 'Arabic first')
    await page.getByTestId('phone').fill('0720 123 4567')
    await page.getByTestId('send-code').click()
    assert.equal(await text(page, 'error'), t('ar', 'badPhone'), 'a number that is no Iraqi mobile is refused before sending')
    await h.clearLog()
    const code = await askCode(page, '٠٧٧٠ ١٢٣ ٤٥٦٧')
    assert.deepEqual(await loggedBodies('POST', '/auth/otp/request'), [{ phone: '٠٧٧٠ ١٢٣ ٤٥٦٧' }], 'sent as typed')
    assert.equal(await text(page, 'sent-to'), DEMO_PHONE)
    await page.screenshot({ path: path.join(SHOTS, 'login-code-ar.png') })

    await page.getByTestId('code').fill(code.slice(0, 5))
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
    assert.equal(verify.platform, 'windows')
    await page.waitForFunction(() => JSON.parse(document.querySelector('[data-testid=chats]')!.textContent!).length > 0)
    const titles = JSON.parse(await text(page, 'chats')) as string[]
    assert.ok(titles.includes('ليلى حسن') && titles.includes('کاروان ئەحمەد') && titles.includes('Vesket News'), titles.join(', '))
    assert.equal(titles.length, demo.chats.length)
    assert.deepEqual(problems, [])
    await page.context().close()
  })

  test('a rate-limited verify shows its text and keeps the code; changing the number clears the code phase', async () => {
    const { page } = await open()
    const code = await askCode(page, '07701234567')
    await h.control('POST', 'inject', { method: 'POST', path: '/auth/otp/verify', status: 429, body: { error: 'rate_limited' } })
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
