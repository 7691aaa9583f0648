// The moderation screens in Chromium against the test server: a moderator works the queue by keyboard
// while new items arrive at its front, opens the documents of a channel waiting for verification, and
// a limited user sees the settings' banner and appeals. Set MODERATION_SHOTS to a folder to keep
// screenshots of the screens in both languages.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import type { Page } from 'playwright-core'
import { TestClient } from '../../../../testserver/src/test-client.ts'
import { t } from '@/shared/texts'
import type { LoggedRequest } from '../../../../testserver/src/control.ts'
import { waitFor } from '../../../../tests/support/wait.mjs'
import { solidPng } from '../social/harness'
import { routed, shot, show, startModerationPages, type ModerationPages, type User } from './harness'
import type { UploadedFile } from '@/platform/api/contract/files'

let p: ModerationPages
before(async () => {
  p = await startModerationPages()
})
after(() => p?.close())

const apiOf = (u: User) => new TestClient(u.token, { baseUrl: p.h.origin, fetch: p.h.fetch })

async function person(name: string, platformRole?: string): Promise<User> {
  const u = await p.h.user(name)
  if (platformRole) await p.h.control('POST', 'account', { userId: u.userId, platformRole })
  return u
}

const posts = async (pathPart: string): Promise<LoggedRequest[]> =>
  (await p.h.log()).filter((r) => r.method === 'POST' && r.path.includes(pathPart))

/** The queue card the console shows as selected. */
const selectedCard = (page: Page) => page.locator('[data-testid^="queue-item-"][aria-current="true"]').getAttribute('data-testid')

/** What the page's default handling of each key press was left with, recorded after the screen's handler. */
async function recordKeys(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __keys: string[] }
    w.__keys = []
    window.addEventListener('keydown', (e) => w.__keys.push(`${e.key}:${e.defaultPrevented}`))
  })
}
/** Waits until the queue's action settled (it takes no command while one runs). */
const settled = (page: Page) => page.locator('[data-testid="queue"][aria-busy="false"]').waitFor()
const keysSeen = (page: Page) => page.evaluate(() => (window as unknown as { __keys: string[] }).__keys)

test('a moderator works the queue by keyboard while new items arrive at its front', async () => {
  const mod = await person('Mona', 'moderator')
  const [ana, bo, cy, dan, eve] = await Promise.all(['Ana', 'Bo', 'Cy', 'Dan', 'Eve'].map((n) => person(n)))
  const group = await apiOf(ana!).group('Market', [bo!.userId, cy!.userId, dan!.userId])
  const report = async (from: User, reason: string) => {
    const m = await apiOf(from).send(group.chatId, `message of ${from === bo ? 'Bo' : from === cy ? 'Cy' : 'Dan'}`, `c-${reason}`)
    return (
      (await apiOf(ana!).call('POST', '/reports', { kind: 'message', targetId: m.id, chatId: group.chatId, reason })) as { id: string }
    ).id
  }
  const r1 = await report(bo!, 'spam')
  const r2 = await report(cy!, 'scam')
  const r3 = await report(dan!, 'abuse')

  const page = await p.open('en', mod)
  await recordKeys(page)
  await show(page, 'admin')
  await page.getByTestId(`queue-item-report-${r3}`).waitFor()
  assert.equal(await page.getByRole('tab', { name: 'Queue (3)' }).count(), 1)
  assert.equal(await selectedCard(page), `queue-item-report-${r1}`)

  // The moderator moves to Cy's message and reads it.
  await page.keyboard.press('j')
  await waitFor(async () => (await selectedCard(page)) === `queue-item-report-${r2}`, 'the second report selected')
  assert.match((await page.getByTestId(`queue-item-report-${r2}`).textContent())!, /Scam or fraud.*message of Cy/)
  await shot(page, 'admin-queue-en')

  // Meanwhile Eve, limited, appeals: appeals come first, so the queue grows at its front.
  const limits = (await p.h.control('POST', 'auto-limits', { userId: eve!.userId, kinds: ['links'], reason: 'signal_links' })) as {
    id: string
  }[]
  await apiOf(eve!).call('POST', `/me/limits/${limits[0]!.id}/appeal`, { note: 'these are my classmates' })

  // The moderator looks Bo up on the users tab and limits him: an action, so every list is read again.
  await page.getByTestId('tab-users').click()
  await page.keyboard.press('ArrowDown')
  await page.getByLabel('Find by phone').fill(bo!.phone)
  await page.getByTestId('user-search').click()
  await page.getByTestId(`limit-${bo!.userId}`).click()
  await page.getByText('\u2068Bo\u2069 · Limited').waitFor()
  await shot(page, 'admin-users-en')
  await page.getByTestId('tab-queue').click()
  await page.getByTestId(`queue-item-appeal-${limits[0]!.id}`).waitFor()

  // Still on Cy's report, though it moved one place down: Shift+B bans Cy.
  assert.equal(await selectedCard(page), `queue-item-report-${r2}`)
  await page.keyboard.press('Shift+B')
  await page.getByTestId(`queue-item-report-${r2}`).waitFor({ state: 'detached' })
  assert.deepEqual(
    (await posts('/admin/reports/')).map((r) => [r.path, JSON.parse(r.body!)]),
    [[`/admin/reports/${r2}/resolve`, { action: 'ban_user' }]],
  )
  // The resolved report's place goes to the one that followed it.
  await settled(page)
  assert.equal(await selectedCard(page), `queue-item-report-${r3}`)

  // A quick double X deletes Dan's message once: the second press comes while the first runs.
  await page.evaluate(() => {
    for (let i = 0; i < 2; i++) document.dispatchEvent(new KeyboardEvent('keydown', { key: 'x', bubbles: true, cancelable: true }))
  })
  await page.getByTestId(`queue-item-report-${r3}`).waitFor({ state: 'detached' })
  await settled(page)
  assert.deepEqual(
    (await posts(`/admin/reports/${r3}/`)).map((r) => JSON.parse(r.body!)),
    [{ action: 'delete_message' }],
  )

  // Up to the appeal and lift it; "d" on an appeal does nothing and keeps the key's default.
  await page.keyboard.press('k')
  await page.keyboard.press('k')
  await waitFor(async () => (await selectedCard(page)) === `queue-item-appeal-${limits[0]!.id}`, 'the appeal selected')
  await page.keyboard.press('d')
  await page.keyboard.press('a')
  await page.getByTestId(`queue-item-appeal-${limits[0]!.id}`).waitFor({ state: 'detached' })
  assert.deepEqual(
    (await posts('/admin/appeals/')).map((r) => [r.path, JSON.parse(r.body!)]),
    [[`/admin/appeals/${limits[0]!.id}/decide`, { decision: 'lift' }]],
  )
  // Only the keys the queue acted on lost their default (the arrow on the users tab scrolled).
  assert.deepEqual(await keysSeen(page), [
    'j:true',
    'ArrowDown:false',
    'Shift:false',
    'B:true',
    'x:true',
    'x:false',
    'k:true',
    'k:true',
    'd:false',
    'a:true',
  ])
  assert.equal(await page.getByTestId('admin-banner').count(), 0, 'no action failed')

  await page.getByTestId('tab-audit').click()
  await page.getByText('appeal_lift · user').waitFor()
  await shot(page, 'admin-audit-en')
  assert.deepEqual(p.problems, [])
  await page.context().close()
})

test('documents sent for verification open only as PDF or raster images; everything else downloads', async () => {
  const mod = await person('Mira', 'admin')
  const owner = await person('Omar')
  const upload = async (name: string, mime: string, bytes: Buffer | string) =>
    (
      await apiOf(owner).postFile<UploadedFile>(
        '/files',
        { uri: '', name, mime, blob: new Blob([typeof bytes === 'string' ? bytes : new Uint8Array(bytes)], { type: mime }) },
        'file',
      )
    ).fileId
  const html = await upload('licence.html', 'text/html', '<script>document.title = "owned"</script>')
  const svg = await upload('logo.svg', 'image/svg+xml', '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>')
  const pdf = await upload('licence.pdf', 'application/pdf', '%PDF-1.4\n%%EOF\n')
  const png = await upload('licence.png', 'image/png', solidPng(8, 8, [200, 30, 30]))
  const linked = await upload('elsewhere.pdf', 'application/pdf', '%PDF-1.4\n%%EOF\n')
  const plain = await upload('plain-link.png', 'image/png', solidPng(8, 8, [30, 30, 200]))
  const httpsLink = `${p.h.origin}/signed/${linked}?sig=abc`
  await p.h.control('POST', 'file-links', { fileId: linked, url: httpsLink })
  await p.h.control('POST', 'file-links', { fileId: plain, url: `http://files.invalid/${plain}` })
  const { id: channelId } = await p.h.control('POST', 'verify-requests', {
    kind: 'channel',
    name: 'Ministry of Helth',
    handle: 'moh_iq',
    category: 'ministry',
    memberCount: 120,
    ownerName: 'Omar',
    note: 'our licence',
    similar: [{ name: 'Ministry of Health', label: 'Ministry of Health' }],
    docs: [html, svg, pdf, png, linked, plain],
  })

  // A space from Sulaymaniyah: its Arabic city and owner are isolated in the English line, so that the
  // count after them keeps its place.
  const { id: shopSpace } = await p.h.control('POST', 'verify-requests', {
    kind: 'space',
    name: 'مكتبة',
    spaceKind: 'business',
    city: 'السليمانية',
    memberCount: 1,
    ownerName: 'ليا',
    docs: [],
  })

  const page = await p.open('en', mod)
  // Every window the page opens is recorded (and still opened).
  await page.evaluate(() => {
    const w = window as unknown as { __opened: string[][] }
    w.__opened = []
    const open = window.open.bind(window)
    window.open = (url?: string | URL, target?: string, features?: string) => {
      w.__opened.push([String(url), String(target), String(features)])
      return open(url, target, features)
    }
  })
  await show(page, 'admin')
  await page.getByTestId('tab-verify').click()
  await page.getByTestId(`channel-${channelId}`).waitFor()
  await shot(page, 'admin-verify-en')
  assert.ok(
    (await page.getByTestId(`space-${shopSpace}`).textContent())!.includes(
      'Business · \u2068السليمانية\u2069 · 1 member · \u2068ليا\u2069',
    ),
  )

  for (const [fileId, name] of [
    [html, 'the HTML file'],
    [svg, 'the SVG file'],
  ] as const) {
    const download = page.waitForEvent('download')
    await page.getByTestId(`open-doc-${fileId}`).click()
    assert.equal((await download).suggestedFilename(), `document-${fileId}`, name)
  }
  for (const fileId of [pdf, png, linked, plain]) await page.getByTestId(`open-doc-${fileId}`).click()
  const opened = await waitFor(() => page.evaluate(() => (window as unknown as { __opened: string[][] }).__opened), 'four windows', {
    until: (o) => o.length === 4,
  })
  assert.deepEqual(
    opened.map(([, target, features]) => [target, features]),
    Array(4).fill(['_blank', 'noopener']),
  )
  // The https link opens as the server gave it; the rest are the fetched bytes, re-wrapped.
  assert.equal(opened[2]![0], httpsLink)
  const types = await page.evaluate(
    (urls) =>
      Promise.all(
        urls.map((u) =>
          fetch(u)
            .then((r) => r.blob())
            .then((b) => [u.startsWith('blob:'), b.type]),
        ),
      ),
    [opened[0]![0], opened[1]![0], opened[3]![0]],
  )
  assert.deepEqual(types, [
    [true, 'application/pdf'],
    [true, 'image/png'],
    [true, 'image/png'],
  ])
  assert.equal(await page.getByTestId('admin-banner').count(), 0)

  // Deciding reads the lists again: the channel leaves the tab.
  await page.getByTestId(`approve-${channelId}`).click()
  await page.getByTestId(`channel-${channelId}`).waitFor({ state: 'detached' })
  assert.deepEqual(
    (await posts(`/admin/channels/${channelId}/verify`)).map((r) => JSON.parse(r.body!)),
    [{ decision: 'verified' }],
  )
  assert.deepEqual(p.problems, [])
  await page.context().close()
})

test('a limited user sees the banner in the settings and appeals', async () => {
  const lea = await person('Lea')
  const [limit] = (await p.h.control('POST', 'auto-limits', {
    userId: lea.userId,
    kinds: ['links'],
    hours: 48,
    reason: 'signal_links',
  })) as { id: string }[]
  const page = await p.open('en', lea)
  await show(page, 'settings')
  await page.getByTestId('limits-banner').click()
  assert.deepEqual(await routed(page), ['push /limits'])
  // The console's entry is for staff only.
  assert.equal(await page.getByTestId('admin').count(), 0)

  await show(page, 'limits')
  const card = page.getByTestId(`limit-${limit!.id}`)
  await card.waitFor()
  assert.match((await card.textContent())!, /^Sending linksEnds .+Set automatically: unusual activity for a new account\./)
  await page.getByTestId(`appeal-${limit!.id}`).click()
  const note = page.getByLabel('Why is this limit a mistake? For example: these are my classmates.')
  const send = page.getByTestId(`appeal-send-${limit!.id}`)
  await note.fill(' x ')
  assert.equal(await send.getAttribute('aria-disabled'), 'true', 'one character cannot be sent')
  await note.fill('  ok ')
  await send.click()
  await page.getByText('Appeal sent, waiting for a moderator').waitFor()
  await page.getByText('Appeal sent. A moderator will look at it.').waitFor()
  assert.deepEqual(
    (await posts(`/me/limits/${limit!.id}/`)).map((r) => [r.path, JSON.parse(r.body!)]),
    [[`/me/limits/${limit!.id}/appeal`, { note: 'ok' }]],
  )
  assert.equal(await page.getByTestId(`appeal-${limit!.id}`).count(), 0, 'no second appeal')
  await shot(page, 'limits-en')
  await show(page, 'transparency')
  await page.getByTestId('figure-chatsClosed').waitFor()
  await shot(page, 'transparency-en')
  assert.deepEqual(p.problems, [])
  await page.context().close()
})

test('the screens in Arabic', async () => {
  const mod = await person('منى', 'moderator')
  const lea = await person('ليا')
  await p.h.control('POST', 'auto-limits', { userId: lea.userId, kinds: ['strangers'], reason: 'signal_strangers' })
  const photo = await apiOf(lea).postFile<UploadedFile>(
    '/files',
    {
      uri: '',
      name: 'licence.png',
      mime: 'image/png',
      blob: new Blob([new Uint8Array(solidPng(40, 24, [30, 120, 90]))], { type: 'image/png' }),
    },
    'file',
  )
  const { id: spaceId } = await p.h.control('POST', 'verify-requests', {
    kind: 'space',
    name: 'مدرسة النور',
    spaceKind: 'school',
    city: 'البصرة',
    memberCount: 3,
    ownerName: 'ليا',
    note: 'رخصة المدرسة',
    docs: [photo.fileId],
  })
  await p.h.control('POST', 'name-flags', {
    kind: 'space',
    name: 'مدرسه النور',
    similarName: 'مدرسة النور',
    byName: 'ليا',
    targetId: spaceId,
  })

  const page = await p.open('ar', lea)
  await show(page, 'limits')
  await page.getByText('محادثات جديدة', { exact: false }).first().waitFor()
  await shot(page, 'limits-ar')
  await show(page, 'transparency')
  const reports = page.getByTestId('figure-reportsReceived')
  await reports.waitFor()
  // Counts in Arabic-Indic digits, the period too.
  assert.match((await reports.textContent())!, /[\u0660-\u0669]+$/)
  assert.match((await page.getByTestId('transparency-hint').textContent())!, /٣٠/)
  await shot(page, 'transparency-ar')
  await page.context().close()

  const admin = await p.open('ar', mod)
  await show(admin, 'admin')
  await admin.getByTestId('stat-users').waitFor()
  await waitFor(async () => /[\u0660-\u0669]/.test((await admin.getByTestId('stat-users').textContent())!), 'the figures read')
  assert.equal(await admin.evaluate(() => document.documentElement.dir), 'rtl')
  await shot(admin, 'admin-queue-ar')
  await admin.getByTestId('tab-verify').click()
  await admin.locator(`[data-testid="doc-${photo.fileId}"] img`).waitFor()
  await shot(admin, 'admin-verify-ar')
  await admin.getByTestId('tab-users').click()
  await shot(admin, 'admin-users-ar')
  assert.deepEqual(p.problems, [])
  await admin.context().close()
})

test("one person's report of an unconfirmed device change: the two-reporters note stands between the kept buttons and Close chat", async () => {
  const mod = await person('Nour', 'moderator')
  const [fen, gil] = await Promise.all(['Fen', 'Gil'].map((n) => person(n)))
  const group = await apiOf(fen!).group('Quiet room', [gil!.userId])
  const m = await apiOf(gil!).send(group.chatId, 'a device joined', 'c-commit')
  const { id } = (await apiOf(fen!).call('POST', '/reports', {
    kind: 'message',
    targetId: m.id,
    chatId: group.chatId,
    reason: 'unverified_commit',
  })) as { id: string }

  for (const lang of ['en', 'ar'] as const) {
    const page = await p.open(lang, mod)
    await show(page, 'admin')
    const card = page.getByTestId(`queue-item-report-${id}`)
    await card.getByTestId(`report-${id}-close`).waitFor()
    // Where each piece is drawn, top to bottom: the buttons kept, the note, then Close chat.
    const note = t(lang, 'unverifiedNeedsTwo')
    // (No named functions inside: the page gets the callback's source as it stands.)
    const tops = await card.evaluate(
      (el, { key, note }) =>
        Object.fromEntries(
          ['dismiss', 'ban', 'close', 'note'].map((part) => [
            part,
            (part === 'note'
              ? [...el.querySelectorAll('*')].find((d) => d.children.length === 0 && d.textContent === note)
              : el.querySelector(`[data-testid="${key}-${part}"]`)
            )?.getBoundingClientRect().top ?? null,
          ]),
        ) as Record<'dismiss' | 'ban' | 'close' | 'note', number | null>,
      { key: `report-${id}`, note },
    )
    assert.equal(tops.ban, null, 'one reporter cannot get anyone banned')
    assert.ok(tops.dismiss! < tops.note! && tops.note! < tops.close!, `dismiss, note, close chat from the top: ${JSON.stringify(tops)}`)
    await shot(page, `admin-needs-two-${lang}`)
    await page.context().close()
  }
  assert.deepEqual(p.problems, [])
})
