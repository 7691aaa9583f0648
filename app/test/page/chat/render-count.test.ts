// Which of the page's readers a change of the app state draws again, counted by React's profiler in
// Chromium: an upload's progress tick reaches only the conversation screen (the one reader of upload
// progress here), and the connection going down and up again reaches only the chat list (the one
// reader of `online`). The desktop frame reads neither and draws nothing for either.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import type { Page } from 'playwright-core'
import { openStage, type Stage, type User } from './screen-harness'

let stage: Stage
let page: Page
let problems: string[]
let ana: User
let chatId: string

type Counts = Record<'list' | 'shell' | 'chat', number>

const counts = (): Promise<Counts> => page.evaluate(() => ({ ...(window as any).__renders }))
/** Resolves at the next frame: by then React has committed what the changes before it caused. */
const nextFrame = () => page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())))
const resetCounts = () =>
  page.evaluate(() => {
    const r = (window as any).__renders
    for (const k of Object.keys(r)) r[k] = 0
  })

before(async () => {
  stage = await openStage('render-count-page.tsx', { dev: true })
  const signed = await stage.signedIn('Ana')
  page = signed.page
  problems = signed.problems
  ana = signed.user
  const bery = await stage.h.user('Bery')
  chatId = (await ana.api.direct(bery.userId)).id
  await page.evaluate(() => (window as any).__app.refreshChats())
  await page.waitForFunction((id) => (window as any).__app.chats.some((c: { id: string }) => c.id === id), chatId)
  await page.evaluate((id) => (window as any).__show(id), chatId)
  await page.getByTestId('chat-screen').waitFor()
  await page.getByTestId('stories-strip').waitFor()
  await page.waitForFunction(() => (window as any).__storiesAnswered > 0)
  await page.waitForFunction((id) => {
    const app = (window as any).__app
    return app.chatListLoaded && app.me !== null && Array.isArray(app.messages[id])
  }, chatId)
  await nextFrame()
})

after(async () => {
  await stage?.close()
})

test('an upload progress tick draws again only the conversation screen, which shows the progress', async (t) => {
  await page.evaluate((id) => {
    const blob = new Blob([new Uint8Array(6 * 1024 * 1024)], { type: 'application/octet-stream' })
    void (window as any).__app.sendFile(id, { uri: URL.createObjectURL(blob), name: 'big.bin', mime: blob.type, blob }, 'file')
  }, chatId)
  // The upload is under way: its parts are being sent, and the pending row shows it.
  await page.waitForFunction(() => (window as any).__parts() > 0)
  await page.getByTestId('pending-file').waitFor()
  const clientId: string = await page.evaluate(() => (window as any).__app.pending[0].clientId)
  await page.waitForFunction((id) => (window as any).__app.uploadProgress[id] !== undefined, clientId)
  await nextFrame()
  await resetCounts()

  // The upload reports progress at most every so often: the part's progress is told again until a
  // report gets through. The conversation screen's commit is the marker: every reader of this change
  // draws in that commit.
  await page.waitForFunction(
    (id) => {
      const w = window as any
      if (!(w.__app.uploadProgress[id] > 0)) w.__progress(1024 * 1024)
      return w.__app.uploadProgress[id] > 0 && w.__renders.chat > 0
    },
    clientId,
    { polling: 100 },
  )
  const seen = await counts()
  t.diagnostic(`renders on a progress tick: ${JSON.stringify(seen)}`)
  assert.deepEqual({ list: seen.list, shell: seen.shell }, { list: 0, shell: 0 }, 'readers of other state are not drawn again')

  await page.evaluate((id) => (window as any).__app.dropSend(id), clientId)
  await page.waitForFunction(
    () => (window as any).__app.pending.length === 0 && Object.keys((window as any).__app.uploadProgress).length === 0,
  )
  await page.getByTestId('pending-file').waitFor({ state: 'detached' })
  await nextFrame()
})

test('the connection going down and up draws again only the chat list, which shows it', async (t) => {
  await resetCounts()
  await stage.h.control('POST', 'close-sockets', { code: 4000, reason: 'restart', userId: ana.userId })
  await page.getByTestId('offline').waitFor()
  await page.waitForFunction(() => (window as any).__app.online === true)
  await page.getByTestId('offline').waitFor({ state: 'detached' })
  const seen = await counts()
  t.diagnostic(`renders on an online flip: ${JSON.stringify(seen)}`)
  assert.ok(seen.list >= 2, `the chat list shows the connection going and coming back (${seen.list})`)
  assert.deepEqual({ shell: seen.shell, chat: seen.chat }, { shell: 0, chat: 0 }, 'readers of other state are not drawn again')
  assert.deepEqual(problems, [])
})
