// Benchmark: importing a 50 MB WhatsApp export (about 500,000 lines) that the benchmark writes itself.
//   1. parse rate under node: the parser in one go, and sliced as the page runs it;
//   2. store rate through the core: `ImportedHistory` over vesket-core-host (one core_record per line);
//   3. in Chromium, the import screen with its MLS device on vesket-core-host: picking the file to the
//      preview (reading, decoding, parsing), then the import with its progress, and the longest task
//      of the page's main thread throughout.
// Run from app/: node --import tsx bench/import.ts [megabytes=50] [stored lines=all]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { TestClient } from '../../testserver/src/test-client.ts'
import { openDevice } from '@/platform/mls/core-device'
import { ImportedHistory } from '@/features/import/imported-history'
import { parseWhatsAppExport, parseWhatsAppExportSliced } from '@/features/import/parse'
import { nextSlice } from '@/features/import/slices'
import { CoreHost, freshHome, startKeyring } from '../test/support/core-host'
import { makeExport } from './export-text'
import { openImportStage } from '../test/page/import/harness'

const megabytes = Number(process.argv[2] ?? 50)
const storeLimit = process.argv[3] === undefined ? Infinity : Number(process.argv[3])

const rate = (n: number, ms: number) => Math.round(n / (ms / 1000)).toLocaleString('en-US')

async function main() {
  const { text, lines } = makeExport(megabytes * 1024 * 1024)
  console.log(`export: ${(Buffer.byteLength(text) / 1024 / 1024).toFixed(1)} MB, ${lines.toLocaleString('en-US')} lines`)

  // 1. Parse under node.
  let t0 = performance.now()
  const parsed = parseWhatsAppExport(text)
  const parseMs = performance.now() - t0
  console.log(
    `parse in one go: ${parsed.messages.length.toLocaleString('en-US')} messages in ${parseMs.toFixed(0)} ms, ${rate(lines, parseMs)} lines/s`,
  )
  let longest = 0
  let last = performance.now()
  const slicer = nextSlice()
  const measured = {
    async maybePause() {
      const now = performance.now()
      await slicer.maybePause()
      longest = Math.max(longest, now - last)
      last = performance.now()
    },
  }
  t0 = performance.now()
  last = t0
  await parseWhatsAppExportSliced(text, measured)
  const slicedMs = performance.now() - t0
  console.log(`parse in slices: ${slicedMs.toFixed(0)} ms, ${rate(lines, slicedMs)} lines/s, longest slice ${longest.toFixed(1)} ms`)

  // 2. Store through the core.
  const keyring = await startKeyring()
  const home = freshHome()
  const host = new CoreHost({ PATH: process.env.PATH, HOME: home.home, XDG_DATA_HOME: home.dataHome, ...keyring.env })
  try {
    const device = await openDevice('mls-bench-import', 'bench-user', 'bench-device', host.invoke)
    const history = new ImportedHistory(device)
    const toStore = Number.isFinite(storeLimit) ? { ...parsed, messages: parsed.messages.slice(0, storeLimit) } : parsed
    t0 = performance.now()
    const outcome = await history.import('bench-chat', toStore, 'Mina')
    const storeMs = performance.now() - t0
    console.log(
      `store through vesket-core-host: ${outcome.added.toLocaleString('en-US')} lines in ${(storeMs / 1000).toFixed(1)} s, ${rate(outcome.added, storeMs)} lines/s`,
    )
    t0 = performance.now()
    const again = await history.import('bench-chat', toStore, 'Mina')
    console.log(
      `the same export again: added ${again.added}, ${again.alreadyThere.toLocaleString('en-US')} already there, ${(performance.now() - t0).toFixed(0)} ms`,
    )
  } finally {
    await host.close()
    await keyring.stop()
    home.remove()
  }

  // 3. The page in Chromium: the whole export to its preview, then the import of a part of it (the
  // page's commands reach the core host through the test's stand-in bridge, far slower than the
  // shell's; the main thread's work per line is the same).
  const pageLines = Number(process.env.PAGE_IMPORT_LINES ?? 20_000)
  const dir = mkdtempSync(path.join(tmpdir(), 'vesket-bench-import-'))
  const file = path.join(dir, 'WhatsApp Chat with Bench.txt')
  const part = path.join(dir, 'WhatsApp Chat with Bench (part).txt')
  writeFileSync(file, text)
  writeFileSync(part, text.split('\n').slice(0, pageLines).join('\n'))
  const stage = await openImportStage()
  try {
    const { page } = await stage.open('Mina', 'en')
    const bench = await stage.h.user('Bench')
    const token = await page.evaluate(() => (window as any).__app.token as string)
    const chat = await new TestClient(token, { baseUrl: stage.h.origin, fetch: stage.h.fetch }).direct(bench.userId)
    await page.evaluate(() => (window as any).__app.refreshChats())
    await page.waitForFunction(() => (window as any).__app.mlsState === 'on', undefined, { timeout: 120_000 })
    await page.evaluate(() => {
      const w = window as any
      w.__tasks = []
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) w.__tasks.push(e.duration)
      }).observe({ type: 'longtask' })
      // Progress as shown: every change of the busy line.
      w.__shown = 0
      new MutationObserver(() => {
        const now = document.querySelector('[data-testid=wa-busy]')?.textContent
        if (now !== w.__last) w.__shown++
        w.__last = now
      }).observe(document.body, { subtree: true, characterData: true, childList: true })
      w.__show('import', {})
    })
    await page.getByTestId('wa-pick').waitFor()
    const phase = async (run: () => Promise<void>) => {
      await page.evaluate(() => {
        ;(window as any).__tasks = []
        ;(window as any).__shown = 0
      })
      const started = performance.now()
      await run()
      const ms = performance.now() - started
      const [longestTask, shown] = await page.evaluate(() => [
        Math.max(0, ...((window as any).__tasks as number[])),
        (window as any).__shown as number,
      ])
      return { ms, longestTask: longestTask!, shown: shown! }
    }
    const pickFile = (name: string) => async () => {
      const chooser = page.waitForEvent('filechooser')
      await page.getByTestId('wa-pick').click()
      await (await chooser).setFiles(name)
      await page.waitForFunction(
        (file) => document.querySelector('[data-testid=wa-file]')?.textContent === file && !document.querySelector('[data-testid=wa-busy]'),
        path.basename(name),
        { timeout: 600_000 },
      )
    }
    const whole = await phase(pickFile(file))
    console.log(
      `page: whole export to its preview ${(whole.ms / 1000).toFixed(1)} s (${rate(lines, whole.ms)} lines/s), longest main-thread task ${whole.longestTask.toFixed(0)} ms`,
    )
    await phase(pickFile(part))
    await page.getByTestId(`wa-chat-${chat.id}`).click()
    await page.getByTestId('wa-me-2').click()
    const stored = await phase(async () => {
      await page.getByTestId('wa-import').click()
      await page.getByTestId('wa-banner').waitFor({ timeout: 3_600_000 })
    })
    const banner = await page.getByTestId('wa-banner').textContent()
    console.log(
      `page: import of ${pageLines.toLocaleString('en-US')} lines ${(stored.ms / 1000).toFixed(1)} s (${rate(pageLines, stored.ms)} lines/s through the test's bridge), ` +
        `${stored.shown} progress steps drawn, longest main-thread task ${stored.longestTask.toFixed(0)} ms; "${banner}"`,
    )
  } finally {
    await stage.close()
    rmSync(dir, { recursive: true, force: true })
  }
}

main().catch((err) => {
  console.error(err)
  process.exit(1)
})
