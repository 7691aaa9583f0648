// An MLS chat on the desktop page, its engine a stand-in that answers a made-up history: entries that
// could not be decrypted or came uncertified say so, the composer offers only what can be sent, and
// the engine's status decides between setting up, ready and removed.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import type { Page } from 'playwright-core'
import { openChat, openStage, type Stage } from './screen-harness'

let stage: Stage
let page: Page
let problems: string[]

before(async () => {
  stage = await openStage('bench-page.tsx')
  ;({ page, problems } = await stage.signedIn('Mina', { lang: 'en' }))
  await page.waitForFunction('window.__app.mlsState === "on"')
})
after(async () => {
  assert.deepEqual(problems ?? [], [], 'no page errors')
  await stage?.close()
})

async function reopen(status: string) {
  await page.evaluate(`window.__mlsStatus = ${JSON.stringify(status)}; window.__openChat(null)`)
  await page.getByTestId('idle').waitFor()
  await openChat(page, 'bench-mls')
}

test('entries render with their texts; the composer offers text and stickers only while setting up', async () => {
  await reopen('setting_up')
  await page.getByText('Setting up end-to-end encryption', { exact: false }).waitFor()
  assert.equal(await page.getByTestId('attach').count(), 0, 'no files in MLS chats on the desktop')
  assert.equal(await page.getByTestId('voice').count(), 0, 'no voice notes')
  assert.equal(await page.getByTestId('sticker-toggle').count(), 1)
  assert.equal(await page.getByTestId('send').count(), 1, 'send stays in place of the voice button')
  // Scroll the oldest rows in: the uncertified entry (seq 4) and the first undecryptable (seq 8).
  const list = page.getByTestId('message-list')
  for (let i = 0; i < 60 && (await page.getByTestId('row-mls-4').count()) === 0; i++) {
    await list.hover()
    await page.mouse.wheel(0, -3000)
    await page.waitForTimeout(30)
  }
  // The rows mounted around the view are one unbroken run, each older row drawn above the newer one.
  const mounted = await page.$$eval('[data-testid^="row-mls-"]', (els) =>
    els.map((e) => ({ seq: Number(e.getAttribute('data-testid')!.slice('row-mls-'.length)), top: e.getBoundingClientRect().top })),
  )
  const seqs = mounted.map((r) => r.seq).sort((x, y) => x - y)
  assert.ok(seqs.length > 5, `rows mounted: ${seqs.length}`)
  assert.deepEqual(
    seqs,
    seqs.map((_, i) => seqs[0]! + i),
    'no row left out',
  )
  const bySeq = [...mounted].sort((x, y) => x.seq - y.seq)
  assert.ok(
    bySeq.every((r, i) => i === 0 || r.top > bySeq[i - 1]!.top),
    'older rows above newer ones',
  )
  const text = async (id: string) => page.getByTestId(id).getByTestId('body').innerText()
  assert.match(await text('row-mls-8'), /Could not be decrypted/)
  assert.match(await text('row-mls-4'), /without the server’s proof of who sent it[^]*\n[^]*3$/)
})

test('a removed device shows why instead of the composer', async () => {
  await reopen('removed')
  const closed = page.getByTestId('composer-closed')
  await closed.waitFor()
  assert.match(await closed.innerText(), /This device was removed from the chat/)
  assert.equal(await page.getByTestId('composer-input').count(), 0)
})
