// Contacts, new chats, members and roles, invites and stories, driven through the page's own API
// client against the server.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { connectRealtime, type SocketLike } from '../../app/src/platform/api/realtime.ts'
import { parseAnyInvite } from '../../app/src/features/invites/invite-links.ts'
import { memberActions } from '../../app/src/features/members/member-actions.ts'
import { MembersModel } from '../../app/src/features/members/members-model.ts'
import { StoryFeedStore } from '../../app/src/features/stories/feed-store.ts'
import { liveFeed } from '../../app/src/features/stories/story-feed.ts'
import { apiPerson, harnessForFile, refused, type ApiPerson as Person } from './api-harness.ts'

const h = harnessForFile()
const person = (name: string) => apiPerson(h, name)
/** Two people who saved each other's numbers. */
async function befriend(a: Person, b: Person): Promise<void> {
  await a.api.addContact(b.phone)
  await b.api.addContact(a.phone)
}
const advance = (advanceMs: number) => h.control('POST', 'clock', { advanceMs })
const HOUR = 3_600_000

describe('contacts', () => {
  test('adding by phone: any written form of the number, unknown numbers, bad numbers', async () => {
    const ana = await person('Ana')
    const bo = await person('Bo')
    const local = '0' + bo.phone.slice(4) // "07…"
    const added = await ana.api.addContact(` ${local.slice(0, 4)} ${local.slice(4)} `)
    assert.deepEqual(added, { id: bo.id, displayName: 'Bo', phone: bo.phone, verified: false })
    assert.deepEqual(
      (await ana.api.contacts()).map((c) => c.id),
      [bo.id],
    )
    assert.deepEqual(await bo.api.contacts(), [], 'saving a number is one-way')
    await refused(ana.api.addContact('07912345678'), 404, 'not_registered')
    await refused(ana.api.addContact('0612'), 400, 'bad_phone')
  })
})

describe('new chats', () => {
  test('a group leaves out people whose privacy refuses the creator, and still exists', async () => {
    const ana = await person('Ana')
    const bo = await person('Bo')
    const cy = await person('Cy')
    const di = await person('Di')
    await h.control('POST', 'who-can-add', { userId: cy.id, whoCanAdd: 'contacts' })
    await h.control('POST', 'who-can-add', { userId: di.id, whoCanAdd: 'nobody' })
    await di.api.addContact(ana.phone)
    const group = await ana.api.group('Team', [bo.id, cy.id, di.id])
    assert.deepEqual(group.skipped, [cy.id, di.id])
    assert.equal(group.chatId, group.id)
    assert.deepEqual(
      (await ana.api.members(group.chatId)).map((m) => [m.id, m.role]),
      [
        [ana.id, 'owner'],
        [bo.id, 'member'],
      ],
    )
    assert.ok(
      (await ana.api.chats()).some((c) => c.id === group.chatId),
      "listed in the creator's chat list",
    )
    assert.ok((await bo.api.chats()).some((c) => c.id === group.chatId))
    assert.ok(!(await cy.api.chats()).some((c) => c.id === group.chatId))
    // Once Cy saved Ana's number, Ana may add Cy.
    await cy.api.addContact(ana.phone)
    assert.deepEqual(await ana.api.addMembers(group.chatId, [cy.id]), { added: [cy.id], skipped: [] })
  })

  test('direct chats are found again; channels take a title and an optional handle', async () => {
    const ana = await person('Ana')
    const bo = await person('Bo')
    const first = await ana.api.direct(bo.id)
    assert.equal((await bo.api.direct(ana.id)).chatId, first.chatId)
    await h.clearLog()
    const channel = await ana.api.channel('News')
    assert.equal((await h.log()).at(-1)!.body, '{"title":"News"}')
    assert.equal((await ana.api.chats()).find((c) => c.id === channel.chatId)?.kind, 'channel')
    await refused(ana.api.channel('  '), 400, 'bad_request')
    await refused(ana.api.group('G', ['nobody']), 404, 'not_found')
  })
})

describe('members and roles', () => {
  test('who may change whom', async () => {
    const own = await person('Own')
    const adm = await person('Adm')
    const adm2 = await person('Adm2')
    const mem = await person('Mem')
    const mem2 = await person('Mem2')
    const { chatId } = await own.api.group('G', [adm.id, adm2.id, mem.id, mem2.id])
    await own.api.updateMember(chatId, adm.id, { role: 'admin' })
    await own.api.updateMember(chatId, adm2.id, { role: 'admin' })
    const CASES: [name: string, run: () => Promise<unknown>, status: number, code: string][] = [
      ['mem-1 admin changes a role', () => adm.api.updateMember(chatId, mem.id, { role: 'admin' }), 403, 'forbidden'],
      ['mem-2 admin mutes an admin', () => adm.api.updateMember(chatId, adm2.id, { mutedMinutes: 60 }), 403, 'forbidden'],
      ['mem-3 admin removes an admin', () => adm.api.removeMember(chatId, adm2.id), 403, 'forbidden'],
      ['mem-4 admin removes the owner', () => adm.api.removeMember(chatId, own.id), 403, 'forbidden'],
      ['mem-5 member removes a member', () => mem.api.removeMember(chatId, mem2.id), 403, 'forbidden'],
      ['mem-6 member adds', () => mem.api.addMembers(chatId, [own.id]), 403, 'forbidden'],
      ['mem-7 owner makes someone owner', () => own.api.updateMember(chatId, mem.id, { role: 'owner' }), 400, 'bad_request'],
      ['mem-8 owner demotes self', () => own.api.updateMember(chatId, own.id, { role: 'member' }), 403, 'forbidden'],
      ['mem-9 stranger', () => mem.api.members('nope'), 404, 'not_found'],
      [
        'mem-10 role and mute at once',
        () => own.api.updateMember(chatId, mem.id, { role: 'admin', mutedMinutes: 1 } as never),
        400,
        'bad_request',
      ],
    ]
    for (const [name, run, status, code] of CASES) await refused(run(), status, code).catch((e) => assert.fail(`${name}: ${e}`))
    const now = h.server.store.now
    await adm.api.updateMember(chatId, mem.id, { mutedMinutes: 60 })
    assert.equal(h.server.store.social.isMuted(chatId, mem.id, now() + 59 * 60_000), true)
    assert.equal(h.server.store.social.isMuted(chatId, mem.id, now() + 60 * 60_000), false)
    await adm.api.updateMember(chatId, mem.id, { mutedMinutes: 0 })
    assert.equal(h.server.store.social.isMuted(chatId, mem.id, now()), false)
    await adm.api.removeMember(chatId, mem2.id)
    await own.api.updateMember(chatId, adm2.id, { role: 'member' })
    assert.deepEqual(
      (await own.api.members(chatId)).map((m) => [m.displayName, m.role]),
      [
        ['Own', 'owner'],
        ['Adm', 'admin'],
        ['Adm2', 'member'],
        ['Mem', 'member'],
      ],
    )
    // An owner who leaves hands the group to the next admin.
    await own.api.leave(chatId)
    assert.deepEqual(
      (await adm.api.members(chatId)).map((m) => [m.displayName, m.role]),
      [
        ['Adm', 'owner'],
        ['Adm2', 'member'],
        ['Mem', 'member'],
      ],
    )
  })

  test('a removed member hears of it as a chat event', { timeout: 10_000 }, async () => {
    const own = await person('Own')
    const bo = await person('Bo')
    const { chatId } = await own.api.group('G', [bo.id])
    const ws = new h.WebSocket(h.origin.replace('https', 'wss') + '/ws')
    let told: () => void = () => {}
    const heard = new Promise<void>((resolve) => (told = resolve))
    await new Promise<void>((resolve) => {
      ws.on('open', () => ws.send(JSON.stringify({ type: 'auth', token: bo.api.token })))
      ws.on('message', (data) => {
        const frame = JSON.parse(String(data))
        if (frame.type === 'hello') resolve()
        if (frame.type === 'chat' && frame.chatId === chatId) told()
      })
    })
    await own.api.removeMember(chatId, bo.id)
    await heard
    ws.close()
    assert.ok(!(await bo.api.chats()).some((c) => c.id === chatId))
  })
})

describe("bots and the members screen's model", () => {
  test('bots join by handle, show among the members and leave again', async () => {
    const own = await person('Own')
    const mem = await person('Mem')
    const { chatId } = await own.api.group('Quiz night', [mem.id])
    await h.control('POST', 'bots', { handle: 'quiz_bot', name: 'Quiz' })
    let refreshed = 0
    const chat = { id: chatId, kind: 'group' as const, mls: false, secret: false, role: 'owner' as const }
    const model = new MembersModel({ api: own.api, engine: null, refreshChats: () => refreshed++ }, () => chat)
    await model.load()
    assert.equal(await model.addBot(' @Quiz_Bot '), true)
    assert.deepEqual([model.getSnapshot().info, model.getSnapshot().error, refreshed], ['botAdded', null, 1])
    const bot = model.getSnapshot().members.find((m) => m.bot)!
    assert.deepEqual([bot.displayName, bot.bot], ['Quiz', { handle: 'quiz_bot' }])
    assert.equal(await model.addBot('nobot'), false)
    assert.equal(model.getSnapshot().error, 'botNotFound')
    await refused(mem.api.addBot(chatId, 'quiz_bot'), 403, 'forbidden')

    const mate = model.getSnapshot().members.find((m) => m.id === mem.id)!
    for (const action of memberActions(chat, own.id, mate).filter((a) => a.key !== 'remove')) {
      assert.equal(await model.act(mate, action), true, action.key)
    }
    assert.equal(model.getSnapshot().members.find((m) => m.id === mem.id)?.role, 'admin')
    const [remove] = memberActions(chat, own.id, bot).filter((a) => a.key === 'remove')
    assert.equal(await model.act(bot, remove!), true)
    assert.deepEqual(
      model.getSnapshot().members.map((m) => m.displayName),
      ['Own', 'Mem'],
    )
    assert.deepEqual(await own.api.chatBots(chatId), [])
  })
})

describe('invites', () => {
  test('a chat link: made by admins, previewed, joined once, revoked', async () => {
    const own = await person('Own')
    const mem = await person('Mem')
    const out = await person('Out')
    const { chatId } = await own.api.group('Readers', [mem.id])
    await refused(mem.api.makeInvite(chatId), 403, 'forbidden')
    const { link } = await own.api.makeInvite(chatId)
    const parsed = parseAnyInvite(`join us: ${link}`)
    assert.equal(parsed?.kind, 'chat')
    const token = parsed!.token
    assert.deepEqual(await out.api.previewInvite(token), { title: 'Readers', kind: 'group', memberCount: 2, alreadyMember: false })
    assert.deepEqual(await out.api.joinInvite(token), { chatId })
    assert.deepEqual(await out.api.joinInvite(token), { chatId }, 'a member gets the chat id too')
    assert.deepEqual(await out.api.previewInvite(token), { title: 'Readers', kind: 'group', memberCount: 3, alreadyMember: true })
    await own.api.revokeInvites(chatId)
    await refused(out.api.previewInvite(token), 404, 'invite_not_found')
    await refused(mem.api.joinInvite(token), 404, 'invite_not_found')
    await refused(out.api.previewInvite('x'.repeat(22)), 404, 'invite_not_found')
  })

  test("a chat link works for 7 days on the server's clock", async () => {
    const own = await person('Own')
    const out = await person('Out')
    const { chatId } = await own.api.group('G', [])
    const { token } = parseAnyInvite((await own.api.makeInvite(chatId)).link)!
    await advance(7 * 24 * HOUR - 1000)
    assert.equal((await out.api.previewInvite(token)).alreadyMember, false)
    await advance(1000)
    await refused(out.api.joinInvite(token), 404, 'invite_not_found')
  })

  test('an organisation link: preview and joining, with and without chats', async () => {
    const own = await person('Own')
    const parent = await person('Parent')
    const { chatId } = await own.api.group('Class 3A', [])
    const withChat = await h.control('POST', 'org-invites', {
      org: { name: 'Al-Noor School', verified: false },
      role: 'parent',
      className: '3A',
      studentName: 'Sara',
      chatIds: [chatId],
    })
    const parsed = parseAnyInvite(`https://join.vesket.example/o/${withChat.token}`)
    assert.deepEqual(parsed, { kind: 'org', token: withChat.token })
    assert.deepEqual(await parent.api.orgInvitePreview(withChat.token), {
      org: 'Al-Noor School',
      verified: false,
      role: 'parent',
      className: '3A',
      studentName: 'Sara',
    })
    assert.deepEqual(await parent.api.orgJoin(withChat.token), { orgId: withChat.orgId, chatIds: [chatId] })
    assert.ok((await parent.api.chats()).some((c) => c.id === chatId))
    const bare = await h.control('POST', 'org-invites', { org: { name: 'Clinic', verified: true }, role: 'staff' })
    assert.deepEqual(await parent.api.orgJoin(bare.token), { orgId: bare.orgId, chatIds: [] })
  })

  test("the friend invite link carries the user's code", async () => {
    const ana = await person('Ana')
    const first = await ana.api.friendInvite()
    assert.match(first.code, /^[2-9a-hjkmnp-z]{8}$/)
    assert.equal(first.link, `https://vesket.example/i/${first.code}`)
    assert.deepEqual(await ana.api.friendInvite(), first)
    const social = h.server.store.social
    assert.equal(social.recordFriendJoin(first.code, 'someone'), true)
    assert.equal(social.recordFriendJoin('zzzz2222', 'someone'), false)
    assert.equal((await ana.api.friendInvite()).joined, 1)
  })
})

describe('stories', () => {
  const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3, 4])
  const photo = () => ({ uri: '', name: 'story.png', mime: 'image/png', blob: new Blob([png], { type: 'image/png' }) })

  test('text and photo stories: feed, views, viewers, media, and expiry after 24 hours', async () => {
    const ana = await person('Ana')
    const bo = await person('Bo')
    const cy = await person('Cy')
    await befriend(ana, bo)
    await cy.api.addContact(ana.phone) // one-way: Cy sees nothing

    const text = await ana.api.postTextStory('  hello  ', 2)
    assert.deepEqual([text.kind, text.text, text.background, text.viewCount], ['text', 'hello', 2, 0])
    assert.equal(Date.parse(text.expiresAt) - Date.parse(text.createdAt), 24 * HOUR)
    const image = await ana.api.postMediaStory(photo(), 'image', { text: 'sea', width: 2, height: 3 })
    assert.deepEqual([image.kind, image.text, image.media?.size], ['image', 'sea', png.length])

    const feed = await bo.api.stories()
    assert.deepEqual(feed.mine, [])
    assert.deepEqual(
      feed.people.map((p) => [p.user.id, p.stories.map((s) => s.id), p.allSeen, p.muted]),
      [[ana.id, [text.id, image.id], false, false]],
    )
    assert.deepEqual((await cy.api.stories()).people, [])

    const media = await h.fetch(`${h.origin}/stories/${image.id}/media`, { headers: { authorization: `Bearer ${bo.api.token}` } })
    assert.equal(media.status, 200)
    assert.equal(media.headers.get('content-type'), 'image/png')
    assert.deepEqual(new Uint8Array(await media.arrayBuffer()), png)
    const foreign = await h.fetch(`${h.origin}/stories/${image.id}/media`, { headers: { authorization: `Bearer ${cy.api.token}` } })
    assert.equal(foreign.status, 404)
    await refused(cy.api.viewStory(text.id), 404, 'not_found')

    await bo.api.viewStory(text.id)
    await bo.api.viewStory(text.id)
    await ana.api.viewStory(text.id) // the author's own look is no view
    const seen = (await bo.api.stories()).people[0]!
    assert.deepEqual([seen.stories.map((s) => s.seen), seen.allSeen], [[true, false], false])
    const mine = await ana.api.stories()
    assert.deepEqual(
      mine.mine.map((s) => s.viewCount),
      [1, 0],
    )
    const viewers = await ana.api.storyViewers(text.id)
    assert.deepEqual(
      viewers.map((v) => v.user.displayName),
      ['Bo'],
    )
    await refused(bo.api.storyViewers(text.id), 404, 'not_found')

    // The server's clock is real time plus what the test moved it: a minute short of a day leaves room
    // for a loaded machine's own seconds since the stories were posted.
    await advance(24 * HOUR - 60_000)
    assert.equal((await bo.api.stories()).people[0]?.stories.length, 2)
    await advance(60_000)
    assert.deepEqual(await bo.api.stories(), { mine: [], people: [] })
    assert.deepEqual((await ana.api.stories()).mine, [])
    const gone = await h.fetch(`${h.origin}/stories/${image.id}/media`, { headers: { authorization: `Bearer ${bo.api.token}` } })
    assert.equal(gone.status, 404)
  })

  test('privacy applies to later stories; mutes mark people; deleting removes a story', async () => {
    const ana = await person('Ana')
    const bo = await person('Bo')
    const cy = await person('Cy')
    await befriend(ana, bo)
    await befriend(ana, cy)
    assert.deepEqual(await ana.api.storyPrivacy(), { audience: 'contacts', except: [], only: [] })
    const before = await ana.api.postTextStory('for all', 0)
    assert.deepEqual(await ana.api.setStoryPrivacy({ audience: 'except', except: [cy.id], only: [bo.id] }), {
      audience: 'except',
      except: [cy.id],
      only: [bo.id],
    })
    const later = await ana.api.postTextStory('not for Cy', 1)
    const ids = async (p: Person) => (await p.api.stories()).people.flatMap((x) => x.stories.map((s) => s.id))
    assert.deepEqual(await ids(bo), [before.id, later.id])
    assert.deepEqual(await ids(cy), [before.id])
    await ana.api.setStoryPrivacy({ audience: 'only', except: [cy.id], only: [cy.id] })
    const onlyCy = await ana.api.postTextStory('only Cy', 1)
    assert.deepEqual(await ids(bo), [before.id, later.id])
    assert.deepEqual(await ids(cy), [before.id, onlyCy.id])
    await refused(ana.api.setStoryPrivacy({ audience: 'friends' } as never), 400, 'bad_request')

    await bo.api.muteStories(ana.id)
    assert.equal((await bo.api.stories()).people[0]!.muted, true)
    assert.deepEqual(
      (await bo.api.storyMutes()).map((u) => u.id),
      [ana.id],
    )
    await bo.api.unmuteStories(ana.id)
    assert.equal((await bo.api.stories()).people[0]!.muted, false)

    await refused(bo.api.deleteStory(before.id), 404, 'not_found')
    await ana.api.deleteStory(before.id)
    assert.deepEqual(await ids(bo), [later.id])
  })

  test('refused posts carry the codes the composer shows', async () => {
    const ana = await person('Ana')
    const video = (ms: number) =>
      ana.api.postMediaStory({ uri: '', name: 'v.mp4', mime: 'video/mp4', blob: new Blob([png], { type: 'video/mp4' }) }, 'video', {
        durationMs: ms,
        width: 2,
        height: 2,
      })
    await refused(video(60_001), 400, 'too_long')
    assert.equal((await video(60_000)).media?.durationMs, 60_000)
    await refused(ana.api.postMediaStory(photo(), 'video', {}), 415, 'bad_video')
    await refused(ana.api.postTextStory('x'.repeat(701), 0), 400, 'text_too_long')
    await refused(ana.api.postTextStory('   ', 0), 400, 'bad_request')
    await refused(ana.api.postTextStory('hi', 6), 400, 'bad_request')
  })

  test("the page's feed store asks once for two screens and shows the live feed", async () => {
    const ana = await person('Ana')
    const bo = await person('Bo')
    await befriend(ana, bo)
    const story = await ana.api.postTextStory('hi', 0)
    const store = new StoryFeedStore(bo.api)
    const stop = store.subscribe(() => {})
    await h.clearLog()
    await Promise.all([store.refresh(), store.refresh()])
    assert.equal((await h.log()).filter((e) => e.path === '/stories').length, 1)
    assert.deepEqual(
      store.getSnapshot().people.map((p) => p.stories[0]!.id),
      [story.id],
    )
    store.markSeen(story.id)
    assert.equal(store.getSnapshot().people[0]!.allSeen, true)
    bo.api.token = null
    assert.deepEqual(store.getSnapshot(), { mine: [], people: [] })
    stop()
    assert.deepEqual(liveFeed(await ana.api.stories(), Date.parse(story.expiresAt)).mine, [])
  })

  test("the feed follows the realtime events: a contact's new and deleted stories", { timeout: 10_000 }, async () => {
    const ana = await person('Ana')
    const bo = await person('Bo')
    await befriend(ana, bo)
    const store = new StoryFeedStore(bo.api)
    const waiters: { pred: () => boolean; resolve: () => void }[] = []
    const stop = store.subscribe(() => {
      for (const w of [...waiters]) {
        if (!w.pred()) continue
        waiters.splice(waiters.indexOf(w), 1)
        w.resolve()
      }
    })
    const until = (pred: () => boolean) => new Promise<void>((resolve) => (pred() ? resolve() : waiters.push({ pred, resolve })))
    let online = false
    const conn = connectRealtime(bo.api.token!, store.onServerEvent, (o) => (online = o), undefined, {
      url: h.origin.replace(/^http/, 'ws') + '/ws',
      WebSocket: h.WebSocket as unknown as new (u: string) => SocketLike,
    })
    try {
      const story = await ana.api.postTextStory('fresh', 1)
      await until(() => store.getSnapshot().people.some((p) => p.stories.some((s) => s.id === story.id)))
      assert.ok(online)
      await ana.api.deleteStory(story.id)
      await until(() => store.getSnapshot().people.length === 0)
    } finally {
      conn.close()
      stop()
    }
  })
})
