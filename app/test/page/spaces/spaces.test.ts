// Spaces in Chromium against the test server: a space and a channel verified after requests with
// documents; the directory typed fast, with an older search's answer held back until after the newer
// one (only the newer one's entries stay); and what each role sees on a space's page. Set
// SPACES_SHOTS to a folder to keep screenshots of the screens in both languages.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import type { Page, Route } from 'playwright-core'
import { waitFor } from '../../../../tests/support/wait.mjs'
import { followWork } from '../../support/page-quiet'
import { solidPng } from '../social/harness'
import { routed, show, shot, startSpacesPages, type SpacesPages, type User } from './harness'

let p: SpacesPages
before(async () => {
  p = await startSpacesPages()
})
after(() => p?.close())

const loggedBodies = async (method: string, path: string | RegExp) =>
  (await p.h.log())
    .filter((r) => r.method === method && (typeof path === 'string' ? r.path === path : path.test(r.path)))
    .map((r) => (r.body ? JSON.parse(r.body) : null))

/** Picks `file` in the chooser that pressing `button` opens. */
async function pickInto(page: Page, button: string, file: { name: string; mimeType: string; buffer: Buffer }) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByTestId(button).click()])
  await chooser.setFiles(file)
}

/** Someone who joins a space by the link `owner` makes with `body`. */
async function joinBy(owner: User, orgId: string, name: string, body: Record<string, string>): Promise<User> {
  const u = await p.h.user(name)
  const { link } = await p.api(owner).call('POST', `/orgs/${orgId}/invites`, body)
  await p.api(u).orgJoin(/\/o\/([^/?#]+)$/.exec(link)![1]!)
  return u
}

test('a space and a channel verified after requests with documents', async () => {
  const [ana, mod, bob] = await Promise.all(['Ana', 'Mod', 'Bob'].map((n) => p.h.user(n)))
  await p.h.control('POST', 'account', { userId: mod!.userId, platformRole: 'moderator' })
  const page = await p.open('en', ana!)

  // A new business space: one letter between blanks is no name, two are, and the name goes as typed.
  await show(page, 'spaces')
  await page.getByTestId('no-spaces').waitFor()
  await shot(page, 'spaces-empty-en')
  await page.getByTestId('new-space').click()
  await page.getByTestId('kind-business').click()
  const name = page.getByLabel('Name', { exact: true })
  await name.fill(' a ')
  assert.equal(await page.getByTestId('create-space').isDisabled(), true)
  await name.fill(' Nour Shop ')
  await page.getByLabel('City').fill('Erbil')
  await shot(page, 'spaces-form-en')
  await page.getByTestId('create-space').click()
  await page.waitForFunction(() => (window as any).__router.length > 0)
  const orgId = decodeURIComponent(/^push \/org\/(.+)$/.exec((await routed(page))[0]!)![1]!)
  assert.deepEqual(await loggedBodies('POST', '/orgs'), [{ kind: 'business', name: ' Nour Shop ', city: 'Erbil', description: '' }])
  // The spaces screen stays below the new space, and lists it when the user comes back.
  await page.getByTestId(`space-${orgId}`).waitFor()

  // The owner asks with a photo of the licence; the reviewers see that file.
  await show(page, 'org', { orgId })
  const card = page.getByTestId('space-card')
  await card.getByText('Not verified').waitFor()
  assert.equal(await card.getByText('Unverified: anyone can make a space with any name.').count(), 1)
  await pickInto(page, 'request-verify', { name: 'licence.png', mimeType: 'image/png', buffer: solidPng(8, 8, [200, 30, 30]) })
  await page.getByTestId('org-message').getByText('Sent for review').waitFor()
  await card.getByText('Verification pending').waitFor()
  assert.equal(await page.getByTestId('request-verify').count(), 0, 'no second request while one waits')
  const upload = (await p.h.log()).find((r) => r.method === 'POST' && r.path === '/files')!
  assert.equal(upload.parts?.find((part) => part.name === 'kind')?.text, 'image')
  const [{ docs }] = await loggedBodies('POST', `/orgs/${orgId}/verify-request`)
  assert.equal(docs.length, 1)
  const queued = (await p.api(mod!).call('GET', '/admin/orgs?status=pending')) as { id: string; docs: string[] }[]
  assert.deepEqual(queued.find((q) => q.id === orgId)?.docs, docs)

  await p.api(mod!).call('POST', `/admin/orgs/${orgId}/verify`, { decision: 'verified', note: '' })
  await show(page, 'org', { orgId })
  await card.getByText('✔ Verified').waitFor()
  assert.equal(await card.getByText('Unverified: anyone can make a space with any name.').count(), 0)
  assert.match((await page.getByTestId(`staff-${ana!.userId}`).textContent())!.replace(/[\u2066-\u2069]/g, ''), /Ana ✔/)
  await shot(page, 'org-business-owner-en')

  // A channel with a handle: the request needs a category and a document; the note goes trimmed.
  const { id: chatId } = await p.api(ana!).channel('Health News', 'health_news')
  await page.evaluate(() => (window as any).__app.refreshChats())
  await show(page, 'verify', { chatId })
  const send = page.getByTestId('verify-send')
  await send.waitFor()
  assert.equal(await send.isDisabled(), true)
  await page.getByTestId('verify-category-health').click()
  assert.equal(await send.isDisabled(), true, 'no document yet')
  await pickInto(page, 'add-file', { name: 'letter.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n%%EOF\n') })
  await page.getByText('📄 letter.pdf').waitFor()
  assert.equal(await page.getByTestId('docs-count').textContent(), '1 of 5 documents')
  await page.getByLabel('A note for the reviewers (optional)').fill('  the ministry letter  ')
  await shot(page, 'verify-channel-en')
  await send.click()
  await page.getByTestId('verify-message').getByText('Sent for review').waitFor()
  const [request] = await loggedBodies('POST', `/chats/${chatId}/verify-request`)
  assert.equal(request.category, 'health')
  assert.equal(request.note, 'the ministry letter')
  assert.equal(request.docs.length, 1)
  const fileUpload = (await p.h.log()).filter((r) => r.method === 'POST' && r.path === '/files').at(-1)!
  assert.equal(fileUpload.parts?.find((part) => part.name === 'kind')?.text, 'file')
  await page.getByText('Your request is with the reviewers.').waitFor()
  assert.equal(await page.getByTestId('verify-form').count(), 0)

  // Verified, the channel is listed under its category, and someone else subscribes from the list.
  await p.api(mod!).call('POST', `/admin/channels/${chatId}/verify`, { decision: 'verified', category: 'health' })
  await show(page, 'channels')
  await page.getByTestId(`open-channel-${chatId}`).getByText('Open channel').waitFor()
  await shot(page, 'channels-en')
  const other = await p.open('ar', bob!)
  await show(other, 'channels')
  await other.getByTestId(`channel-${chatId}`).waitFor()
  assert.match((await other.getByTestId('category-health').textContent())!, / · 1$/)
  assert.doesNotMatch((await other.getByTestId('category-media').textContent())!, /·/, 'a category without channels shows no count')
  await shot(other, 'channels-ar')
  await other.getByTestId(`open-channel-${chatId}`).click()
  await other.waitForFunction(() => (window as any).__router.length > 0)
  assert.deepEqual(await routed(other), [`push /chat/${encodeURIComponent(chatId)}`])
  assert.ok((await p.api(ana!).members(chatId)).some((m: { id: string }) => m.id === bob!.userId))
  assert.deepEqual(p.problems, [])
  await page.context().close()
  await other.context().close()
})

test("the directory typed fast shows only the last text's entries", async () => {
  const [owner] = await Promise.all([p.h.user('Owner')])
  const { id: orgId } = await p
    .api(owner!)
    .call('POST', '/orgs', { kind: 'syndicate', name: 'Engineers', city: 'Erbil', description: '', profession: 'engineers' })
  for (const name of ['Karwan Aziz', 'Kamal Omar']) {
    const u = await joinBy(owner!, orgId, name, { role: 'member' })
    await p.api(u).call('PUT', `/orgs/${orgId}/me/listing`, { listed: true })
  }
  const page = await p.open('en', owner!)
  const work = followWork(page)
  await show(page, 'directory')
  const rows = page.getByTestId('directory-list').locator('[data-testid^=pro-]')
  await waitFor(async () => (await rows.count()) === 2, 'both professionals listed')

  // The search for "ka" is held in the browser until the search for "kar" has been answered.
  let held: Route | null = null
  await page.route(
    (url) => url.pathname === '/directory' && url.searchParams.get('q') === 'ka',
    (route) => void (held = route),
  )
  const search = page.getByLabel('Name, specialty or city')
  await search.fill('ka')
  await waitFor(() => held !== null, 'the search for "ka" to be sent')
  await search.fill('kar')
  await waitFor(async () => (await rows.count()) === 1, 'the entries for "kar"')
  assert.match((await rows.first().textContent())!, /Karwan Aziz/)
  await held!.continue()
  await work.quiet()
  assert.equal(await rows.count(), 1, 'the late answer for "ka" does not replace the entries for "kar"')
  assert.match((await rows.first().textContent())!, /\u2068Karwan Aziz\u2069 ✔.*Engineers · Erbil/)
  await shot(page, 'directory-en')
  assert.deepEqual(p.problems, [])
  await page.context().close()
})

test('what each role sees on a space page', async () => {
  const [owner] = await Promise.all([p.h.user('Owner')])
  const api = p.api(owner!)
  const { id: schoolId } = await api.call('POST', '/orgs', {
    kind: 'school',
    name: 'Al-Noor School',
    city: 'Erbil',
    description: 'A primary school',
  })
  const { id: classId } = await api.call('POST', `/orgs/${schoolId}/classes`, { name: 'Class 5A' })
  const teacher = await joinBy(owner!, schoolId, 'Teacher One', { role: 'teacher' })
  const pupil = await joinBy(owner!, schoolId, 'Pupil One', { role: 'student', classId })
  const parent = await joinBy(owner!, schoolId, 'Parent One', { role: 'parent', studentId: pupil.userId })
  const { id: shopId } = await api.call('POST', '/orgs', { kind: 'business', name: 'Tea House', city: 'Erbil', description: '' })
  const staff = await joinBy(owner!, shopId, 'Staff One', { role: 'staff' })
  const customer = await joinBy(owner!, shopId, 'Customer One', { role: 'member' })
  const linkButtons = (page: Page) => page.getByTestId('link-maker').getByRole('tab').allTextContents()
  type Row = [who: string, user: User, orgId: string, links: string[], sections: Record<string, boolean>]
  const ROWS: Row[] = [
    [
      'school owner',
      owner!,
      schoolId,
      ['Teacher', 'Staff', 'Pupil', 'Parent'],
      { classes: true, 'create-class': true, 'setup-continue': true, 'space-chat-form': true },
    ],
    [
      'school teacher',
      teacher,
      schoolId,
      ['Pupil'],
      { classes: true, 'create-class': true, 'setup-continue': false, 'space-chat-form': false },
    ],
    ['school pupil', pupil, schoolId, ['Parent'], { classes: true, 'create-class': false }],
    ['school parent', parent, schoolId, [], { classes: true, 'create-class': false, 'request-verify': false }],
    ['shop owner', owner!, shopId, ['Staff', 'Member'], { catalogue: true, 'add-item': true, classes: false, 'request-verify': true }],
    ['shop staff', staff, shopId, [], { catalogue: true, 'add-item': true, 'space-chat-form': false, 'shop-tools': true }],
    ['shop customer', customer, shopId, [], { catalogue: true, 'add-item': false, 'message-shop': true }],
  ]
  for (const [who, user, orgId, links, sections] of ROWS) {
    const page = await p.open('en', user)
    await show(page, 'org', { orgId })
    await page.getByTestId('members-heading').waitFor()
    if (orgId === shopId) await page.getByTestId('shop-info').waitFor()
    assert.deepEqual(
      links.length ? await linkButtons(page) : await page.getByTestId('link-maker').count(),
      links.length ? links : 0,
      `${who}: link roles`,
    )
    for (const [id, shown] of Object.entries(sections)) assert.equal(await page.getByTestId(id).count(), shown ? 1 : 0, `${who}: ${id}`)
    if (who === 'school owner') {
      // Making a link shows it and lists it among the live links.
      await page.getByTestId('make-link-teacher').click()
      await page.getByTestId('made-link').getByText('Teacher · Link ready. It works for 7 days.').waitFor()
      assert.match((await page.getByTestId('made-link-text').textContent())!, /^https:\/\/\S+\/o\/\S+$/)
      await page
        .getByTestId('live-links')
        .getByText(/^Teacher · /)
        .first()
        .waitFor()
      await shot(page, 'org-school-owner-en')
    }
    if (who === 'shop owner') {
      // Prices typed with Arabic-Indic digits are read; a fraction is refused before anything is sent.
      await page.getByLabel('Product name').fill('Tea')
      await page.getByLabel('Price (IQD)').fill('12.5')
      await page.getByTestId('price-problem').waitFor()
      assert.equal(await page.getByTestId('add-item').isDisabled(), true)
      await page.getByLabel('Price (IQD)').fill('١٢٬٥٠٠ د.ع')
      await page.getByTestId('add-item').click()
      await page.getByTestId('catalogue').getByText('12,500 IQD').waitFor()
      assert.deepEqual(await loggedBodies('POST', `/orgs/${orgId}/catalogue`), [{ name: 'Tea', priceIqd: 12500 }])
      // An Arabic product name leaves the English row in its order: the bag, the name, then the price.
      await page.getByLabel('Product name').fill('قلم حبر')
      await page.getByLabel('Price (IQD)').fill('1250')
      await page.getByTestId('add-item').click()
      const row = page.getByTestId('catalogue').locator('[data-testid^="item-"]', { hasText: 'قلم حبر' }).first()
      await row.getByText('1,250 IQD').waitFor()
      const line = row.locator('div[dir]').first()
      assert.equal(await line.evaluate((el) => getComputedStyle(el).direction), 'ltr')
      await shot(page, 'org-business-owner-en')
    }
    await page.context().close()
  }
  const ar = await p.open('ar', owner!)
  await show(ar, 'org', { orgId: schoolId })
  await ar.getByTestId('members-heading').waitFor()
  await shot(ar, 'org-school-owner-ar')
  await show(ar, 'org', { orgId: shopId })
  await ar.getByTestId('catalogue').getByText('12,500 دينار').waitFor()
  await shot(ar, 'org-business-owner-ar')
  await show(ar, 'spaces')
  await ar.getByTestId(`space-${shopId}`).waitFor()
  await shot(ar, 'spaces-ar')
  await show(ar, 'directory')
  await ar.getByTestId('directory-list').locator('[data-testid^=pro-]').first().waitFor()
  await shot(ar, 'directory-ar')
  const { id: channelId } = await api.channel('أخبار المدرسة', 'noor_news')
  await ar.evaluate(() => (window as any).__app.refreshChats())
  await show(ar, 'verify', { chatId: channelId })
  await ar.getByTestId('verify-category-school').click()
  await shot(ar, 'verify-channel-ar')
  await ar.context().close()
  assert.deepEqual(p.problems, [])
})
