// New chat, members, invites and stories in Chromium against the test server, with two and more
// users on their own pages: a group made with a person whose privacy refuses it, members added and
// removed, an invite link joined by someone who signs in only after opening it; a text and a photo
// story posted, viewed by a contact (view count and viewers list) and gone once the server's clock
// moved 24 hours. Set SOCIAL_SHOTS to a folder to keep screenshots of the screens in both languages.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import type { Page } from 'playwright-core'
import { TestClient } from '../../../../testserver/src/test-client.ts'
import { waitFor } from '../../../../tests/support/wait.mjs'
import { solidPng, startSocialPages, type SocialPages } from './harness'
import { followWork } from '../../support/page-quiet'

let p: SocialPages
before(async () => {
  p = await startSocialPages()
})
after(() => p?.close())

type User = { userId: string; token: string; phone: string }
const apiOf = (u: User) => new TestClient(u.token, { baseUrl: p.h.origin, fetch: p.h.fetch })

async function signIn(page: Page, u: User): Promise<void> {
  await page.evaluate(([token, id]) => (window as any).__app.signIn(token, id), [u.token, u.userId])
  await page.waitForFunction(() => JSON.parse(document.querySelector('[data-testid=session]')!.textContent!).signedIn)
}
const show = (page: Page, name: string, props: Record<string, string> = {}) =>
  page.evaluate(([n, pr]) => (window as any).__show(n, pr), [name, props] as const)
const routed = (page: Page) => page.evaluate(() => [...(window as any).__router] as string[])
const session = async (page: Page) => JSON.parse((await page.getByTestId('session').textContent())!)

async function shot(page: Page, name: string): Promise<void> {
  const dir = process.env.SOCIAL_SHOTS
  if (!dir) return
  mkdirSync(dir, { recursive: true })
  await page.screenshot({ path: path.join(dir, `${name}.png`) })
}

test('a group with a refusing person, members added and removed, an invite joined after signing in', async () => {
  const [ana, bob, cem, dia, eli] = await Promise.all(['Ana', 'Bob', 'Cem', 'Dia', 'Eli'].map((n) => p.h.user(n)))
  await p.h.control('POST', 'who-can-add', { userId: cem!.userId, whoCanAdd: 'nobody' })
  await apiOf(ana!).addContact(dia!.phone)
  const page = await p.open('en')
  await signIn(page, ana!)
  await show(page, 'new')

  // Adding contacts by phone: a number without an account says so and offers the friend invite.
  const phone = page.getByLabel('Add by phone number', { exact: true })
  for (const u of [bob!, cem!]) {
    await phone.fill(u.phone)
    await page.getByRole('button', { name: 'Add', exact: true }).click()
    await page.getByTestId(`contact-${u.userId}`).waitFor()
  }
  await phone.fill('07701234567')
  await page.getByRole('button', { name: 'Add', exact: true }).click()
  assert.equal(await page.getByTestId('phone-error').textContent(), 'This number is not on Vesket yet')
  await page.getByRole('button', { name: 'Invite them to Vesket' }).click()
  const shared = await page.getByTestId('friend-invite-text').textContent()
  assert.match(shared!, /^Hi! I'm on Vesket\. Get it so we can chat there: https:\/\/\S+\/i\/[2-9a-hjkmnp-z]{8}$/)
  await page.getByTestId('sheet-cancel').click()

  // A group with Bob and Cem: Cem's privacy refuses. The screen stays, says how many were left out
  // and who, and the group (with Bob) is in the chat list; "Open" opens it.
  await page.getByRole('tab', { name: 'New group' }).click()
  // The header names what is being made.
  await page.getByRole('heading', { name: 'New group' }).waitFor()
  // No chat engine on this page: the screen says the group will not be end-to-end encrypted.
  await page.getByText('Groups made here are not end-to-end encrypted.', { exact: false }).waitFor()
  await page.getByLabel('Group name').fill('Team')
  await page.getByTestId(`contact-${bob!.userId}`).click()
  await page.getByTestId(`contact-${cem!.userId}`).click()
  await shot(page, 'new-chat-group-en')
  await page.getByRole('button', { name: 'Create' }).click()
  await page.getByTestId('new-chat-skipped').waitFor()
  assert.equal(
    await page.getByTestId('new-chat-skipped').textContent(),
    '1 person was not added because of their privacy settings. Send them an invite link.',
  )
  assert.deepEqual(await page.getByTestId('skipped-name').allTextContents(), ['• Cem'])
  assert.deepEqual(await routed(page), [], 'the screen stays')
  await shot(page, 'new-chat-skipped-en')
  const made = (await p.h.log()).filter((r) => r.method === 'POST' && r.path === '/chats/group')
  assert.equal(made.length, 1)
  const mine = await apiOf(ana!).chats()
  const chatId = mine.find((c) => c.title === 'Team')?.id
  assert.ok(chatId)
  const members = await apiOf(ana!).members(chatId)
  assert.deepEqual(members.map((m) => m.id).sort(), [ana!.userId, bob!.userId].sort())
  await page.waitForFunction((id) => JSON.parse(document.querySelector('[data-testid=session]')!.textContent!).chats.includes(id), chatId)
  await page.getByTestId('open-new-group').click()
  await page.waitForFunction(() => (window as any).__router.length > 0)
  assert.deepEqual(await routed(page), [`replace /chat/${encodeURIComponent(chatId)}`])

  // Members: add Dia from the panel (only non-members are offered), then remove her.
  const id = chatId
  await show(page, 'members', { chatId: id })
  await page.getByTestId(`member-${bob!.userId}`).waitFor()
  await page.getByTestId('add-members').click()
  await page.getByTestId(`candidate-${dia!.userId}`).waitFor()
  assert.equal(await page.getByTestId(`candidate-${bob!.userId}`).count(), 0)
  await page.getByTestId(`candidate-${dia!.userId}`).click()
  await page.getByRole('button', { name: 'Add', exact: true }).click()
  await page.getByTestId(`member-${dia!.userId}`).waitFor()
  await shot(page, 'members-en')
  await page.getByTestId(`member-${dia!.userId}`).click()
  const dialog = page.getByRole('dialog', { name: 'Dia' })
  assert.deepEqual(await dialog.getByRole('button').allTextContents(), ['Make admin', 'Mute 1 hour', 'Unmute', 'Remove', 'Cancel'])
  await dialog.getByRole('button', { name: 'Remove' }).click()
  await page.getByTestId(`member-${dia!.userId}`).waitFor({ state: 'detached' })
  assert.deepEqual((await apiOf(ana!).members(id)).map((m) => m.id).sort(), [ana!.userId, bob!.userId].sort())

  // An invite link, opened by Eli before signing in: it waits, and shows on the new-chat screen after.
  await show(page, 'invite-panel', { chatId: id, title: 'Team' })
  await page.getByRole('button', { name: 'Make an invite link' }).click()
  const link = (await page.getByTestId('invite-link').textContent())!
  const token = /\/j\/([A-Za-z0-9_-]{22})$/.exec(link)?.[1]
  assert.ok(token, link)
  // Without a share sheet, Share copies the text and says so.
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'])
  await page.getByRole('button', { name: 'Share', exact: true }).click()
  await page.getByTestId('invite-copied').waitFor()
  assert.equal(await page.getByTestId('invite-copied').textContent(), 'Copied. Paste it in any chat.')
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `Join "Team" on Vesket: ${link}`)
  const other = await p.open('ar')
  await show(other, 'j', { token: 'short' })
  assert.equal((await session(other)).pendingInvite, null, 'a bad token stores nothing')
  await show(other, 'j', { token })
  await other.waitForFunction(() => JSON.parse(document.querySelector('[data-testid=session]')!.textContent!).pendingInvite)
  assert.deepEqual(await routed(other), ['replace /', 'replace /'])
  await signIn(other, eli!)
  await show(other, 'new')
  await other.getByTestId('invite-preview').waitFor()
  assert.equal((await session(other)).pendingInvite, null, 'shown once')
  assert.match((await other.getByTestId('invite-preview').textContent())!, /Team/)
  await shot(other, 'join-by-link-ar')
  await other.getByTestId('invite-preview').getByRole('button').click()
  await other.waitForFunction(() => (window as any).__router.length > 2)
  assert.equal((await routed(other)).at(-1), `replace /chat/${encodeURIComponent(id)}`)
  assert.ok((await apiOf(ana!).members(id)).some((m) => m.id === eli!.userId))
  await other.evaluate(() => (window as any).__app.refreshChats())
  await show(other, 'members', { chatId: id })
  await other.getByTestId(`member-${ana!.userId}`).waitFor()
  assert.equal(await other.getByTestId('add-members').count(), 0, 'a plain member adds nobody')
  await other.getByTestId(`member-${bob!.userId}`).click()
  assert.equal(await other.getByRole('dialog').count(), 0, 'and has no actions on others')
  await shot(other, 'members-ar')

  // Cancelling the links says so only once the server did it.
  await page.getByRole('button', { name: 'Cancel all links' }).click()
  await page.getByText('All links cancelled').waitFor()
  assert.equal(await page.getByTestId('invite-link').count(), 0)
  await assert.rejects(apiOf(bob!).previewInvite(token))
  assert.deepEqual(p.problems, [])
  await page.context().close()
  await other.context().close()
})

test('a text and a photo story: a contact views both, the owner sees the count and the viewer, both expire after 24 hours', async () => {
  const [ana, bob] = await Promise.all(['Ana', 'Bob'].map((n) => p.h.user(n)))
  await apiOf(ana!).addContact(bob!.phone)
  await apiOf(bob!).addContact(ana!.phone)
  const mine = await p.open('en')
  await signIn(mine, ana!)

  // A text story.
  await show(mine, 'story-new')
  const share = mine.getByTestId('story-share')
  assert.equal(await share.getAttribute('aria-disabled'), 'true', 'nothing to share yet')
  await mine.getByTestId('story-text').fill('  Good morning  ')
  await mine.getByRole('radio', { name: 'Background 3' }).click()
  await shot(mine, 'story-new-en')
  await share.click()
  await mine.waitForFunction(() => (window as any).__router.includes('replace /'))

  // A photo story with a caption, picked through the file chooser.
  await show(mine, 'story-new')
  await mine.getByRole('tab', { name: /Photo/ }).click()
  const [chooser] = await Promise.all([mine.waitForEvent('filechooser'), mine.getByTestId('story-choose-photo').click()])
  await chooser.setFiles({ name: 'sea.png', mimeType: 'image/png', buffer: solidPng(40, 30, [20, 90, 200]) })
  await mine.getByTestId('story-photo').waitFor()
  await mine.getByLabel('Caption').fill(' the sea ')
  await mine.getByTestId('story-share').click()
  await mine.waitForFunction(() => (window as any).__router.filter((r: string) => r === 'replace /').length === 2)
  const posted = (await apiOf(ana!).stories()).mine
  assert.deepEqual(
    posted.map((s) => [s.kind, s.text]),
    [
      ['text', 'Good morning'],
      ['image', 'the sea'],
    ],
  )
  assert.equal(posted[0]!.background, 2)

  // Bob sees Ana's tile, opens her reel and views both stories.
  const theirs = await p.open('ar')
  await signIn(theirs, bob!)
  await show(theirs, 'strip')
  await theirs.getByTestId(`story-tile-${ana!.userId}`).waitFor()
  await shot(theirs, 'strip-ar')
  await theirs.getByTestId(`story-tile-${ana!.userId}`).click()
  assert.deepEqual(await routed(theirs), [`push /story/${ana!.userId}`])
  await show(theirs, 'story', { ownerId: ana!.userId })
  await theirs.getByTestId('story-body').waitFor()
  assert.equal(await theirs.getByTestId('story-body').textContent(), 'Good morning')
  await shot(theirs, 'viewer-text-ar')
  const views = async () => (await apiOf(ana!).stories()).mine.map((s) => s.viewCount)
  await waitFor(async () => (await views())[0] === 1, 'the text story viewed')
  await theirs.getByTestId('story-next').click()
  await theirs.getByTestId('story-image').waitFor()
  assert.equal(await theirs.getByTestId('story-caption').textContent(), 'the sea')
  await shot(theirs, 'viewer-photo-ar')
  await waitFor(async () => (await views())[1] === 1, 'the photo story viewed')
  assert.deepEqual(await views(), [1, 1])
  await theirs.getByTestId('story-next').click()
  await theirs.waitForFunction(() => (window as any).__router.includes('replace /'), null, { timeout: 5000 })

  // Ana sees one view and Bob among the viewers.
  await show(mine, 'story', { ownerId: ana!.userId })
  await mine.getByTestId('story-views').waitFor()
  assert.equal(await mine.getByTestId('story-owner').textContent(), 'My story')
  // The viewer opens at the feed it holds and counts from the feed it fetches as it opens.
  const shown = () => mine.getByTestId('story-views').textContent()
  await waitFor(async () => (await shown()) === '👁 1 view', 'the owner sees the view')
  await mine.getByTestId('story-views').click()
  await mine.getByTestId('story-viewers').getByText('Bob').waitFor()
  await shot(mine, 'viewers-en')

  // A day later on the server's clock the stories are gone from Bob's strip. A story another contact
  // posts then comes in the same answer: once its tile shows, the strip shows the feed of that time.
  await p.h.control('POST', 'clock', { advanceMs: 24 * 3600_000 + 1000 })
  const carl = await p.h.user('Carl')
  await apiOf(carl).addContact(bob!.phone)
  await apiOf(bob!).addContact(carl.phone)
  await apiOf(carl).postTextStory('later', 1)
  await show(theirs, 'none')
  await show(theirs, 'strip')
  await theirs.getByTestId('story-tile-me').waitFor()
  await theirs.getByTestId(`story-tile-${carl.userId}`).waitFor()
  assert.equal(await theirs.getByTestId(`story-tile-${ana!.userId}`).count(), 0)
  assert.deepEqual((await apiOf(ana!).stories()).mine, [])
  assert.deepEqual(p.problems, [])
  await mine.context().close()
  await theirs.context().close()
})

test('story privacy: nothing to edit until it loaded; a choice saved whole; a person muted from the viewer is unmuted there', async () => {
  const [ana, bob] = await Promise.all(['Ana', 'Bob'].map((n) => p.h.user(n)))
  await apiOf(ana!).addContact(bob!.phone)
  await apiOf(bob!).addContact(ana!.phone)
  await apiOf(ana!).postTextStory('hello', 0)
  const page = await p.open('en')
  await signIn(page, bob!)

  await p.h.control('POST', 'net/rules', {
    action: 'fail',
    method: 'GET',
    path: '/me/stories/privacy',
    status: 500,
    count: 1,
    body: { error: 'error' },
  })
  await show(page, 'story-privacy')
  await page.getByTestId('privacy-banner').waitFor()
  assert.equal(await page.getByTestId('privacy-save').getAttribute('aria-disabled'), 'true')
  await page.getByTestId('audience-only').click({ force: true })
  assert.equal(await page.getByTestId('audience-only').getAttribute('aria-checked'), 'false', 'an unloaded privacy cannot be edited')

  await show(page, 'story-privacy')
  await page.getByTestId('audience-only').click()
  await page.getByRole('checkbox', { name: /Ana/ }).click()
  await page.getByTestId('privacy-save').click()
  await page.getByTestId('privacy-banner').getByText('Saved', { exact: true }).waitFor()
  assert.deepEqual(await apiOf(bob!).storyPrivacy(), { audience: 'only', except: [], only: [ana!.userId] })

  // Muting Ana from her story's menu, then unmuting her on the privacy screen.
  await show(page, 'story', { ownerId: ana!.userId })
  await page.getByTestId('story-menu').click()
  await page.getByRole('button', { name: 'Mute stories from \u2068Ana\u2069' }).click()
  await waitFor(async () => (await apiOf(bob!).storyMutes()).length === 1, 'the mute on the server')
  await show(page, 'story-privacy')
  await page.getByTestId(`unmute-${ana!.userId}`).click()
  await page.getByTestId(`unmute-${ana!.userId}`).waitFor({ state: 'detached' })
  assert.deepEqual(await apiOf(bob!).storyMutes(), [])
  await shot(page, 'story-privacy-en')
  assert.deepEqual(p.problems, [])
  await page.context().close()
})

test("the new-story screen's who-can-see line follows a privacy change saved above it; a draft does not outlive its session", async () => {
  const [ana, bob] = await Promise.all(['Ana', 'Bob'].map((n) => p.h.user(n)))
  await apiOf(ana!).addContact(bob!.phone)
  const page = await p.open('en')
  await signIn(page, ana!)
  await show(page, 'story-stack')
  const whoSees = page.getByTestId('story-who-sees')
  await page.getByTestId('audience-only').waitFor()
  assert.match((await whoSees.textContent())!, /My contacts/)
  await page.getByTestId('audience-only').click()
  await page.getByRole('checkbox', { name: /Bob/ }).click()
  await page.getByTestId('privacy-save').click()
  await page.getByTestId('privacy-banner').getByText('Saved', { exact: true }).waitFor()
  await whoSees.getByText('Only share with… · 1 person').waitFor()
  await page.getByTestId('stack-top').evaluate((el) => ((el as HTMLElement).style.display = 'none'))
  await shot(page, 'story-new-who-sees-en')
  await page.evaluate(() => (window as any).__app.setLang('ar'))
  await whoSees
    .getByText('أشخاص محددون', { exact: false })
    .or(whoSees.getByText('شخص واحد', { exact: false }))
    .first()
    .waitFor()
  await shot(page, 'story-new-who-sees-ar')
  await page.evaluate(() => (window as any).__app.setLang('en'))

  // A draft written before signing out is not there for the next session, even of the same person.
  await show(page, 'story-new')
  await page.getByTestId('story-text').fill('a draft of Ana')
  await show(page, 'none')
  await show(page, 'story-new')
  assert.equal(await page.getByTestId('story-text').inputValue(), 'a draft of Ana', 'kept while the session lasts')
  await page.evaluate(() => (window as any).__app.signOut())
  await page.waitForFunction(() => !JSON.parse(document.querySelector('[data-testid=session]')!.textContent!).signedIn)
  await signIn(page, await p.h.control('POST', 'users', { phone: ana!.phone }))
  await show(page, 'story-new')
  assert.equal(await page.getByTestId('story-text').inputValue(), '')
  assert.deepEqual(p.problems, [])
  await page.context().close()
})

test('in low-data mode a photo story loads, runs and counts as viewed only after its button is pressed', async () => {
  const [ana, bob] = await Promise.all(['Ana', 'Bob'].map((n) => p.h.user(n)))
  await apiOf(ana!).addContact(bob!.phone)
  await apiOf(bob!).addContact(ana!.phone)
  const png = solidPng(20, 20, [200, 40, 40])
  const story = await apiOf(ana!).postMediaStory(
    { uri: '', name: 'red.png', mime: 'image/png', blob: new Blob([new Uint8Array(png)]) },
    'image',
    { width: 20, height: 20 },
  )
  const page = await p.open('en')
  const work = followWork(page)
  await signIn(page, bob!)
  await page.evaluate(() => (window as any).__app.setLowData(true))
  await p.h.clearLog()
  // The viewer's timers run on a clock the test can move.
  await page.clock.install()
  await show(page, 'story', { ownerId: ana!.userId })
  const load = page.getByTestId('story-load')
  await load.waitFor()
  assert.match((await load.textContent())!, /^🖼 .+ · \u2066\d+ KB\u2069$/)
  // 700 ms on the page's clock, and all the page had under way done.
  await page.clock.runFor(700)
  await work.quiet()
  const mediaPath = `/stories/${story.id}/media`
  assert.equal((await p.h.log()).filter((r) => r.path === mediaPath).length, 0, 'nothing fetched before the press')
  assert.equal((await apiOf(ana!).stories()).mine[0]!.viewCount, 0)
  assert.equal(await page.getByTestId('story-bar-0').evaluate((el) => el.getBoundingClientRect().width), 0, 'the clock waits')
  await load.click()
  await page.getByTestId('story-image').waitFor()
  await waitFor(async () => (await apiOf(ana!).stories()).mine[0]!.viewCount === 1, 'the view counted')
  assert.equal((await p.h.log()).filter((r) => r.path === mediaPath).length, 1)
  assert.deepEqual(p.problems, [])
  await page.context().close()
})

test("the stories strip's own tiles show their whole labels in every language", async () => {
  const ana = await p.h.user('Ana')
  await apiOf(ana).postTextStory('Hello', 0)
  for (const lang of ['ar', 'ckb', 'en'] as const) {
    const page = await p.open(lang)
    await signIn(page, ana)
    await show(page, 'strip')
    await page.getByTestId('story-tile-add').waitFor()
    await shot(page, `strip-own-${lang}`)
    for (const tile of ['story-tile-me', 'story-tile-add']) {
      // The label is the tile's last line; a cut label is wider than its box.
      const [scroll, client, text] = await page.getByTestId(tile).evaluate((el) => {
        const label = el.lastElementChild as HTMLElement
        return [label.scrollWidth, label.clientWidth, label.textContent]
      })
      assert.ok(scroll <= client, `${lang} ${tile}: "${text}" needs ${scroll} px of ${client}`)
    }
    await page.context().close()
  }
  assert.deepEqual(p.problems, [])
})

test('a Latin chat title with an emoji keeps its order in the Kurdish members sub line', async () => {
  const [ana, bob] = await Promise.all(['Ana', 'Bob'].map((n) => p.h.user(n)))
  const chat = await apiOf(ana!).group('Project 🔒', [bob!.userId])
  const page = await p.open('ckb')
  await signIn(page, ana!)
  await page.waitForFunction(
    (id) => JSON.parse(document.querySelector('[data-testid=session]')!.textContent!).chats.includes(id),
    chat.chatId,
  )
  await show(page, 'members', { chatId: chat.chatId })
  await page.getByTestId(`member-${bob!.userId}`).waitFor()
  await shot(page, 'members-ckb')
  // Where the first letter and the lock are drawn: the lock stays after (right of) the word.
  const [letter, lock] = await page.evaluate(() => {
    const sub = [...document.querySelectorAll('div')].find((d) => d.children.length === 0 && d.textContent!.includes('Project'))!
    const text = sub.firstChild as Text
    const r = document.createRange()
    const at = text.data.indexOf('P')
    r.setStart(text, at)
    r.setEnd(text, at + 1)
    const first = r.getBoundingClientRect().x
    const lockAt = text.data.indexOf('🔒')
    r.setStart(text, lockAt)
    r.setEnd(text, lockAt + 2)
    return [first, r.getBoundingClientRect().x]
  })
  assert.ok(lock > letter, `the lock (${lock}) is drawn after "Project" (${letter})`)
  await page.context().close()
})
