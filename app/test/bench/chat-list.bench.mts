// Chat list speed with 5,000 chats: the filter per keystroke in Node, and in Debian's Chromium the
// longest task while typing a query and the longest frame while scrolling.
//   node --import tsx test/bench/chat-list.bench.ts
import { mkdtemp, rm } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { chromium } from 'playwright-core'
import { filterChats } from '@/features/chats/filter'
import { foldForSearch } from '@/shared/lib/search'
import { searchText } from '@/features/chats/preview'
import { buildKitPage } from '../page/kit/build'
import { makeChats } from '../page/kit/fixtures'
import { serveExport } from '../page/static-server'

const N = 5000
const QUERY = 'کریم حسن'
const none = () => null

function stats(ms: number[]): string {
  const sorted = [...ms].sort((a, b) => a - b)
  const median = sorted[Math.floor(sorted.length / 2)]
  return `median ${median.toFixed(2)} ms, max ${sorted[sorted.length - 1].toFixed(2)} ms`
}

function nodeFilter(): void {
  const chats = makeChats(N, 'me')
  const typed = [...QUERY].map((_, i) => QUERY.slice(0, i + 1))
  // Without the per-chat cache: every keystroke folds every chat.
  const uncached: number[] = []
  for (const q of typed) {
    const start = performance.now()
    const fq = foldForSearch(q)
    chats.filter((c) => foldForSearch(searchText(c)).includes(fq))
    uncached.push(performance.now() - start)
  }
  // As the list does it: the first keystroke folds each chat once, later ones reuse it.
  const cold: number[] = []
  const warm: number[] = []
  for (const [i, q] of typed.entries()) {
    const start = performance.now()
    filterChats(chats, q, none)
    ;(i === 0 ? cold : warm).push(performance.now() - start)
  }
  console.log(`filter ${N} chats per keystroke, folding everything: ${stats(uncached)}`)
  console.log(`filter ${N} chats per keystroke, as the list does: first ${cold[0].toFixed(2)} ms, then ${stats(warm)}`)
}

async function browser(): Promise<void> {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'kit-bench-'))
  await buildKitPage(dir)
  const server = await serveExport(dir)
  const chrome = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  })
  try {
    const page = await chrome.newPage({ viewport: { width: 600, height: 900 } })
    await page.goto(`${server.origin}/?view=list&lang=ar&n=${N}`)
    await page.getByTestId('chat-row-c0').waitFor()
    await page.evaluate(() => {
      const w = window as unknown as { __tasks: number[] }
      w.__tasks = []
      new PerformanceObserver((list) => list.getEntries().forEach((e) => w.__tasks.push(e.duration))).observe({ type: 'longtask' })
    })
    const field = page.getByLabel('بحث', { exact: true })
    await field.focus()
    const keystrokes: number[] = []
    for (const ch of QUERY) {
      const start = Date.now()
      await page.keyboard.type(ch)
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
      keystrokes.push(Date.now() - start)
    }
    const tasks = await page.evaluate(() => (window as unknown as { __tasks: number[] }).__tasks)
    console.log(`typing in Chromium, keystroke to painted frame: ${stats(keystrokes)}; long tasks: ${tasks.length ? stats(tasks) : 'none'}`)

    await field.fill('')
    await page.getByTestId('chat-row-c0').waitFor()
    // A string, so that the page receives the function exactly as written here.
    const frames = (await page.evaluate(`(async () => {
      const el = document.querySelector('[data-testid="chat-list"]')
      const scroller = [...el.querySelectorAll('*'), el].find((e) => e.scrollHeight > e.clientHeight + 10) ?? el
      const gaps = []
      let last = 0
      let running = true
      const tick = (now) => { if (last) gaps.push(now - last); last = now; if (running) requestAnimationFrame(tick) }
      requestAnimationFrame(tick)
      // 60 px a frame: a fast wheel scroll, about 3,600 px a second.
      for (let i = 0; i < 300; i++) {
        scroller.scrollTop += 60
        await new Promise((r) => requestAnimationFrame(r))
      }
      running = false
      return { gaps, top: scroller.scrollTop }
    })()`)) as { gaps: number[]; top: number }
    const longest = Math.max(...frames.gaps)
    console.log(
      `scrolling ${frames.top} px through ${N} chats: ${frames.gaps.length} frames, longest ${longest.toFixed(1)} ms, ` +
        `${frames.gaps.filter((g) => g > 17).length} over 17 ms`,
    )
  } finally {
    await chrome.close()
    await server.close()
    await rm(dir, { recursive: true, force: true })
  }
}

nodeFilter()
await browser()
