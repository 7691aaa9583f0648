// Benchmark: the conversation screen in Chromium. Opening a plain chat of 10,000 messages and an MLS
// chat of 200 entries until the first bubbles are painted; the longest frame while scrolling back
// through the plain chat; keystroke to paint in the composer with that chat open. Prints the figures.
// Run: node --import tsx scripts/bench-chat-screen.ts [runs]
import type { Page } from 'playwright-core'
import { openChat, openStage } from '../test/page/chat/screen-harness'

const runs = Number(process.argv[2] ?? 5)

// Page scripts are passed as text: the runner's transform would add helpers the page lacks.
const OPEN = (id: string) => `new Promise((resolve) => {
  const t0 = performance.now()
  window.__openChat(${JSON.stringify(id)})
  const poll = () => {
    if (document.querySelector('[data-testid^="row-"]')) {
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0))
    } else requestAnimationFrame(poll)
  }
  poll()
})`

async function openTime(page: Page, id: string): Promise<number> {
  await page.evaluate('window.__openChat(null)')
  await page.getByTestId('idle').waitFor()
  return (await page.evaluate(OPEN(id))) as number
}

const stats = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b)
  return { median: +s[Math.floor(s.length / 2)]!.toFixed(1), max: +s[s.length - 1]!.toFixed(1) }
}

async function main() {
  const stage = await openStage('bench-page.tsx')
  try {
    const { page } = await stage.signedIn('Bench', { lang: 'ar' })
    await page.waitForFunction('window.__app.chats.some((c) => c.id === "bench-mls") && window.__app.mlsState === "on"')
    // BENCH_ANSWER=built: the stand-in server builds its 10,000 messages inside the call, on the
    // opening's own time; otherwise they arrive later as text to parse, as from the server.
    const built = process.env.BENCH_ANSWER === 'built'
    console.log(`messages answered ${built ? 'built inside the call' : 'as parsed text in a later task'}`)
    if (built) await page.evaluate('window.__benchBuilt = true')
    await page.evaluate('window.__app.loadMessages("bench-plain")')
    await page.waitForFunction('(window.__app.messages["bench-plain"] || []).length === 10000')

    const plain: number[] = []
    const mls: number[] = []
    for (let i = 0; i < runs; i++) {
      plain.push(await openTime(page, 'bench-plain'))
      mls.push(await openTime(page, 'bench-mls'))
    }
    console.log('open plain chat, 10,000 messages, to first painted bubbles (ms):', stats(plain))
    console.log('open MLS chat, 200 entries, to first painted bubbles (ms):', stats(mls))

    await openChat(page, 'bench-plain')
    const list = page.getByTestId('message-list')
    const box = (await list.boundingBox())!
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
    await page.evaluate(`(() => {
      window.__frames = []
      // Long animation frames name the scripts that made them long (React work, observers, events).
      window.__loaf = []
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) {
          window.__loaf.push({ duration: e.duration, scripts: e.scripts.map((s) => [s.invoker, s.sourceFunctionName, s.duration]) })
        }
      }).observe({ type: 'long-animation-frame' })
      let last = performance.now()
      const frame = (now) => { window.__frames.push(now - last); last = now; window.__raf = requestAnimationFrame(frame) }
      window.__raf = requestAnimationFrame(frame)
    })()`)
    const steps = 400
    for (let i = 0; i < steps; i++) {
      await page.mouse.wheel(0, -600)
      await page.waitForTimeout(16)
    }
    const frames = (await page.evaluate('(() => { cancelAnimationFrame(window.__raf); return window.__frames.slice(1) })()')) as number[]
    const rowsSeen = await page.evaluate('document.querySelectorAll("[data-testid^=\\"row-\\"]").length')
    const scrolled = await page.evaluate(
      `(() => { const el = document.querySelector('[data-testid="message-list"]'); return Math.abs(el.scrollTop) })()`,
    )
    console.log(
      `scroll back, ${steps} wheel steps of 600 px (${scrolled} px, ${rowsSeen} rows mounted): frames ${frames.length}, longest frame ms:`,
      +Math.max(...frames).toFixed(1),
      'median:',
      stats(frames).median,
    )
    console.log(
      `  frames over 20 ms: ${frames.filter((f) => f > 20).length}, over 34 ms (a frame dropped): ${frames.filter((f) => f > 34).length}`,
    )
    // Where the long frames' script time went, by invoker and function; the rest is style, layout,
    // paint, or time the page was not given a processor.
    const loaf = (await page.evaluate('window.__loaf')) as { duration: number; scripts: [string, string, number][] }[]
    const by = new Map<string, number>()
    for (const f of loaf)
      for (const [invoker, fn, ms] of f.scripts) by.set(`${invoker} ${fn}`.trim(), (by.get(`${invoker} ${fn}`.trim()) ?? 0) + ms)
    const top = [...by]
      .sort((x, y) => y[1] - x[1])
      .slice(0, 4)
      .map(([k, ms]) => `${k} ${ms.toFixed(0)} ms`)
    console.log(`  long animation frames: ${loaf.length}, script time in them: ${top.join('; ') || 'none'}`)

    await page.evaluate(`(() => {
      window.__keys = []
      const input = document.querySelector('[data-testid="composer-input"]')
      input.addEventListener('keydown', (e) => {
        const t0 = performance.now()
        requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - t0), 0))
      })
    })()`)
    await page.getByTestId('composer-input').click()
    await page.keyboard.type('سلام hello كيف الحال and more text here', { delay: 40 })
    await page.waitForTimeout(200)
    const keys = (await page.evaluate('window.__keys')) as number[]
    console.log(`keystroke to paint with 10,000 messages open (${keys.length} keys, ms):`, stats(keys))
    await page.screenshot({ path: process.env.BENCH_SHOT ?? '/tmp/bench-chat.png' })
  } finally {
    await stage.close()
  }
}

void main().catch((err) => {
  console.error(err)
  process.exit(1)
})
