// Group calls in Chromium against the test server, with a stand-in media server: pages of different
// users join one call, their frame keys travel over the real realtime connection and end in each
// page's frame encryption; a third joins and the keys move on; the leader leaves and another takes
// over. A page without encoded-frame support shows why and asks the server nothing; a hidden call
// lets go of the microphone. Set CALL_SHOTS to a folder to keep screenshots in Arabic and English.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import type { Page } from 'playwright-core'
import { TestClient } from '../../../../testserver/src/test-client.ts'
import { callIdentity } from '@/features/calls/identity'
import { t } from '@/shared/texts'
import { waitFor } from '../../../../tests/support/wait.mjs'
import { startCallPages, type CallPages } from './harness'

let p: CallPages
before(async () => {
  p = await startCallPages()
})
after(() => p?.close())

type User = { userId: string; token: string; phone: string }
const apiOf = (u: User) => new TestClient(u.token, { baseUrl: p.h.origin, fetch: p.h.fetch })
const show = (page: Page, chatId: string) => page.evaluate((id) => (window as any).__show('call', { chatId: id }), chatId)
/** The key ring slots the page's frame encryption was given, in order. */
const slots = (page: Page) => page.evaluate(() => (window as any).__rooms.flatMap((r: { keySlots: number[] }) => r.keySlots) as number[])
const identityOf = (page: Page) => page.evaluate(() => (window as any).__rooms[0]?.localParticipant.identity as string | undefined)
const sentKeys = async () =>
  (
    (await p.h.control('GET', 'frames')) as {
      userId: string
      frame: { type: string; identity: string; to: string[]; generation: number }
    }[]
  )
    .filter((f) => f.frame.type === 'call_key')
    .map((f) => [f.frame.identity, f.frame.generation, f.frame.to] as const)

async function shot(page: Page, name: string): Promise<void> {
  const dir = process.env.CALL_SHOTS
  if (!dir) return
  mkdirSync(dir, { recursive: true })
  await page.screenshot({ path: path.join(dir, `${name}.png`) })
}

/** The call is live on the page: its header says the frames are encrypted on the way. */
const live = (page: Page, lang: 'en' | 'ar' = 'en') =>
  page.getByText(t(lang, 'callInTransit'), { exact: false }).first().waitFor({ timeout: 60_000 })

test('three pages: keys over the realtime connection, rotation on join, hand-over when the leader leaves', async () => {
  const [ana, bo, cy] = (await Promise.all(['Ana', 'Bo', 'Cy'].map((n) => p.h.user(n)))) as User[]
  const { id: chatId } = await apiOf(ana!).group('Team call', [bo!.userId, cy!.userId])
  const [pa, pb, pc] = await Promise.all([ana!, bo!, cy!].map((u) => p.open('en', u)))

  await show(pa!, chatId)
  await live(pa!)
  const a = (await identityOf(pa!))!
  await show(pb!, chatId)
  await live(pb!)
  const b = (await identityOf(pb!))!
  await waitFor(async () => (await slots(pb!)).length === 1, 'the second page has its key', 60_000)
  assert.deepEqual(await slots(pa!), [0, 1], 'the leader made generation 0 alone, then 1 for the newcomer')
  assert.deepEqual(await slots(pb!), [1])
  assert.deepEqual(await sentKeys(), [[a, 1, [b]]])
  await pa!
    .getByText(t('en', 'callInCall', { n: 2 }), { exact: false })
    .first()
    .waitFor()

  // The join request: the page's call device, the same for every call of that page.
  const joins = (await p.h.log()).filter((r) => r.method === 'POST' && r.path === `/chats/${chatId}/call`)
  assert.equal(joins.length, 2)
  const body = JSON.parse(joins[0]!.body!)
  assert.equal(body.media, 'video')
  assert.match(body.device, /^[A-Za-z0-9_-]{12}$/)
  assert.equal(a, callIdentity(ana!.userId, body.device))

  await show(pc!, chatId)
  await live(pc!)
  const c = (await identityOf(pc!))!
  await waitFor(async () => (await slots(pb!)).length === 2 && (await slots(pc!)).length === 1, 'generation 2 everywhere', 60_000)
  assert.deepEqual(await slots(pa!), [0, 1, 2])
  assert.deepEqual(await slots(pc!), [2])

  // The leader leaves: the next one to have joined makes generation 3 for the last one.
  await pa!.getByTestId('call-leave').click()
  await waitFor(async () => (await slots(pc!)).length === 2, 'the hand-over key', 60_000)
  assert.deepEqual(await slots(pb!), [1, 2, 3])
  assert.deepEqual(await slots(pc!), [2, 3])
  assert.deepEqual((await sentKeys()).slice(-1), [[b, 3, [c]]])
  assert.deepEqual(await pa!.evaluate(() => (window as any).__router), [`replace /chat/${chatId}`], 'leaving goes back to the chat')
  await pb!
    .getByText(t('en', 'callInCall', { n: 2 }), { exact: false })
    .first()
    .waitFor()
  const room = p.media.roomOf(b)!
  for (const page of [pb!, pc!]) await page.getByTestId('call-leave').click()
  await waitFor(() => p.media.room(room).length === 0, 'the room empty', 30_000)
  assert.deepEqual(p.problems, [])
})

test('a page without encoded-frame support shows why and sends no join request', async () => {
  const ana = (await p.h.user('Ana')) as User
  const bo = (await p.h.user('Bo')) as User
  const { id: chatId } = await apiOf(ana).group('No media', [bo.userId])
  for (const lang of ['en', 'ar'] as const) {
    const page = await p.open(
      lang,
      ana,
      'delete window.RTCRtpScriptTransform; if (window.RTCRtpSender) delete RTCRtpSender.prototype.createEncodedStreams;',
    )
    await show(page, chatId)
    await page.getByText(t(lang, 'callUnsupported')).waitFor()
    await shot(page, `call-unsupported-${lang}`)
    // A later request of the same page: when the server has it, a join request would have come before it.
    await page.evaluate(() => (window as any).__app.refreshChats())
    await waitFor(
      async () => (await p.h.log()).some((r) => r.path === '/chats' && r.headers.authorization === `Bearer ${ana.token}`),
      'the later request',
    )
    assert.deepEqual(
      (await p.h.log()).filter((r) => r.path === `/chats/${chatId}/call`),
      [],
    )
    await page.getByTestId('call-back').click()
    assert.deepEqual(await page.evaluate(() => (window as any).__router), [`replace /chat/${chatId}`])
    await page.context().close()
  }
})

test('a refused join shows the failure text; a hidden call lets go of the microphone at once', async () => {
  const ana = (await p.h.user('Ana')) as User
  const bo = (await p.h.user('Bo')) as User
  const { id: chatId } = await apiOf(ana).group('Hidden', [bo.userId])
  await p.h.control('POST', 'net/rules', {
    method: 'POST',
    path: '/chats/*/call',
    action: 'fail',
    status: 403,
    body: { error: 'not_member' },
    count: 2,
  })
  for (const lang of ['en', 'ar'] as const) {
    const page = await p.open(lang, ana)
    await show(page, chatId)
    await page.getByText(t(lang, 'callFailed')).waitFor()
    await shot(page, `call-failed-${lang}`)
    await page.context().close()
  }

  const page = await p.open('en', ana)
  await show(page, chatId)
  await live(page)
  const id = (await identityOf(page))!
  await waitFor(() => p.media.tracks(id).length === 2, 'microphone and camera published', 30_000)
  const micEnabled = () =>
    page.evaluate(
      () => (window as any).__rooms[0].localParticipant.getTrackPublication('microphone').track.mediaStreamTrack.enabled as boolean,
    )
  await waitFor(micEnabled, 'the microphone enabled')
  // Another screen is pushed over the call.
  await page.evaluate(() => (window as any).__setFocused(false))
  await waitFor(async () => !(await micEnabled()), 'the microphone disabled')
  await waitFor(() => p.media.roomOf(id) === null, 'the room left', 30_000)
  assert.deepEqual(await page.evaluate(() => (window as any).__router), [], 'a hidden screen does not navigate')
  await page.evaluate(() => (window as any).__setFocused(true))
  await waitFor(async () => (await page.evaluate(() => (window as any).__router)).length === 1, 'back to the chat once shown')
  await page.context().close()
})

test('2, 4 and 9 tiles, the speaker layout and audio only, in Arabic and English', async () => {
  const names = {
    en: ['Ana', 'Bo', 'Cy', 'Dara', 'Ezo', 'Fala', 'Gul', 'Hemin', 'Ivan'],
    ar: ['آنا', 'بو', 'سي', 'دارا', 'إيزو', 'فالا', 'گول', 'هێمن', 'إيفان'],
  }
  for (const lang of ['en', 'ar'] as const) {
    const users = (await Promise.all(names[lang].map((n) => p.h.user(n)))) as User[]
    const [me, ...others] = users
    const { id: chatId } = await apiOf(me!).group(
      lang === 'en' ? 'Weekly sync' : 'اجتماع الأسبوع',
      others.map((u) => u.userId),
    )
    const page = await p.open(lang, me!)
    await waitFor(async () => JSON.parse((await page.getByTestId('session').textContent())!).chats > 0, 'the chat list')
    await show(page, chatId)
    await live(page, lang)
    const myId = (await identityOf(page))!
    const roomName = p.media.roomOf(myId)!
    const add = (i: number, camera: boolean, mic = true) =>
      p.media.addParticipant(roomName, callIdentity(others[i]!.userId, `dev${i}xxxxxxx`), [
        { source: 'microphone', muted: !mic },
        ...(camera ? [{ source: 'camera' }] : []),
      ])
    add(0, true)
    await page
      .getByText(t(lang, 'callInCall', { n: 2 }), { exact: false })
      .first()
      .waitFor()
    await waitFor(
      () =>
        page
          .locator('[data-testid=call-video]')
          .count()
          .then((n) => n >= 2),
      'two videos',
    )
    await shot(page, `call-2-${lang}`)
    add(1, false)
    add(2, true, false)
    p.media.speakers(roomName, [callIdentity(others[0]!.userId, 'dev0xxxxxxx')])
    await page
      .getByText(t(lang, 'callInCall', { n: 4 }), { exact: false })
      .first()
      .waitFor()
    await shot(page, `call-4-${lang}`)
    for (let i = 3; i < 8; i++) add(i, i % 2 === 1, i !== 4)
    await page
      .getByText(t(lang, 'callInCall', { n: 9 }), { exact: false })
      .first()
      .waitFor()
    await shot(page, `call-9-${lang}`)
    await page.getByTestId('call-layout').click()
    await shot(page, `call-9-speaker-${lang}`)
    await page.getByTestId('call-layout').click()
    await page.getByTestId('call-audio-only').click()
    p.media.quality(myId, 'poor')
    await page.getByText(t(lang, 'callWeakDown')).waitFor({ timeout: 30_000 })
    await waitFor(
      () =>
        page
          .locator('[data-testid=call-video]')
          .count()
          .then((n) => n === 0),
      'no video drawn',
    )
    await shot(page, `call-audio-only-${lang}`)
    await page.getByTestId('call-leave').click()
    await page.context().close()
  }
})

test('a listener on a weak connection is told both: listen only, and below it that video is off', async () => {
  const [owner, listener] = (await Promise.all(['Radio host', 'Listener'].map((n) => p.h.user(n)))) as User[]
  const channel = await apiOf(owner!).channel('Evening radio')
  await apiOf(listener!).joinInvite((await apiOf(owner!).makeInvite(channel.id)).link.split('/').pop()!)
  for (const lang of ['en', 'ar'] as const) {
    const page = await p.open(lang, listener!)
    await waitFor(async () => JSON.parse((await page.getByTestId('session').textContent())!).chats > 0, 'the chat list')
    await show(page, channel.id)
    await live(page, lang)
    const listenOnly = page.getByText(t(lang, 'callListenOnly'), { exact: true })
    await listenOnly.waitFor()
    p.media.quality((await identityOf(page))!, 'poor')
    const weak = page.getByText(t(lang, 'callWeakDown'), { exact: true })
    await weak.waitFor({ timeout: 30_000 })
    assert.equal(await listenOnly.count(), 1, 'the listen-only banner stays')
    assert.ok((await listenOnly.boundingBox())!.y < (await weak.boundingBox())!.y, 'listen only first, then the weak connection')
    await shot(page, `call-listener-weak-${lang}`)
    await page.getByTestId('call-leave').click()
    await page.context().close()
  }
})
