// `useResource` in Chromium: an answer to an earlier read never replaces a later one, a failure keeps
// what was there, and `set` drops a read that is still running. Each check that something was not
// shown waits for a later read's answer as its marker.
import assert from 'node:assert/strict'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, test } from 'node:test'
import type { Browser, Page } from 'playwright-core'
import { launchChromium } from '../support/chromium'
import { cachedBuild } from '../support/page-build-cache'
import { serveExport, type StaticServer } from './static-server'

const here = path.dirname(fileURLToPath(import.meta.url))
let dir: string
let server: StaticServer
let browser: Browser

before(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), 'resource-hook-'))
  await cachedBuild(
    {
      entryPoints: [path.join(here, 'resource-hook', 'entry.tsx')],
      bundle: true,
      format: 'iife',
      platform: 'browser',
      target: 'chrome110',
      jsx: 'automatic',
      alias: { 'react-native': 'react-native-web' },
      define: { 'process.env.NODE_ENV': '"development"', __DEV__: 'true' },
      resolveExtensions: ['.web.tsx', '.web.ts', '.web.js', '.tsx', '.ts', '.js', '.mjs', '.json'],
      absWorkingDir: path.resolve(here, '../..'),
      logLevel: 'silent',
    },
    { outdir: dir, outfile: 'page.js' },
  )
  await writeFile(
    path.join(dir, 'index.html'),
    '<!doctype html><html><head><meta charset="utf-8"></head><body><div id="root"></div><script src="/page.js"></script></body></html>',
  )
  server = await serveExport(dir)
  browser = await launchChromium()
})
after(async () => {
  await browser?.close()
  await server?.close()
  if (dir) await rm(dir, { recursive: true, force: true })
})

async function open(): Promise<{ page: Page; problems: string[] }> {
  const page = await browser.newPage()
  const problems: string[] = []
  page.on('pageerror', (err) => problems.push(err.message))
  page.on('console', (msg) => {
    // The page's favicon is not served; failed loads are not what this test is about.
    if ((msg.type() === 'error' || msg.type() === 'warning') && !msg.text().startsWith('Failed to load resource')) problems.push(msg.text())
  })
  await page.goto(server.origin)
  await reads(page, 1)
  return { page, problems }
}

const call = (page: Page, name: string, ...args: unknown[]) =>
  page.evaluate(([n, a]) => (window as unknown as Record<string, (...x: unknown[]) => void>)[n as string]!(...(a as unknown[])), [
    name,
    args,
  ] as const)
const reads = (page: Page, n: number) => page.waitForFunction((want) => (window as unknown as { __reads(): number }).__reads() >= want, n)
const shows = (page: Page, text: string) => page.getByTestId('probe').getByText(text, { exact: true }).waitFor()
const seen = (page: Page) => page.evaluate(() => (window as unknown as { __seen: string[] }).__seen)

test('an answer to an earlier read never replaces a later one', async () => {
  const { page, problems } = await open()
  await call(page, '__key')
  await reads(page, 2)
  await call(page, '__answer', 1, 'second')
  await shows(page, 'second loaded')
  await call(page, '__answer', 0, 'first')
  // The marker: a later read's answer, drawn after anything the earlier answer could have drawn.
  await call(page, '__reload')
  await reads(page, 3)
  await call(page, '__answer', 2, 'third')
  await shows(page, 'third loaded')
  assert.ok(!(await seen(page)).some((s) => s.startsWith('first')), 'the earlier answer was never shown')
  assert.deepEqual(problems, [])
})

test('a failed read keeps the data and says so; the next answer clears it', async () => {
  const { page } = await open()
  await call(page, '__answer', 0, 'kept')
  await shows(page, 'kept loaded')
  await call(page, '__reload')
  await reads(page, 2)
  await call(page, '__fail', 1)
  await shows(page, 'kept loaded failed')
  await call(page, '__reload')
  await reads(page, 3)
  await call(page, '__answer', 2, 'fresh')
  await shows(page, 'fresh loaded')
})

test('a change set by hand drops the read that was running', async () => {
  const { page } = await open()
  await call(page, '__set', 'accepted')
  await shows(page, 'accepted loaded')
  await call(page, '__answer', 0, 'stale')
  await call(page, '__reload')
  await reads(page, 2)
  await call(page, '__answer', 1, 'after')
  await shows(page, 'after loaded')
  assert.ok(!(await seen(page)).some((s) => s.startsWith('stale')), 'the running read was dropped')
})
