// What the conversation does to messages on the server: edits, deletes, forwards, blocking, muting,
// receipts in the chat list, expired files and the sticker catalogue, through the page's own client.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { TestClient } from '../src/test-client.ts'
import type { UploadedFile } from '../../app/src/platform/api/contract/files.ts'
import type { Message } from '../../app/src/platform/api/contract/messages.ts'
import type { StickerCatalog } from '../../app/src/platform/api/contract/stickers.ts'
import { resourcesOf } from '../../app/src/platform/api/resources/index.ts'
import { ApiError } from '../../app/src/platform/api/errors.ts'
import { forwardText, setBlocked, setMuted, submitText, type Editing } from '../../app/src/features/chat/actions.ts'
import { imageSize } from '../../app/src/features/chat/attachments.ts'
import { StickerCatalogStore } from '../../app/src/features/chat/sticker-store.ts'
import { lookupIn } from '../../app/src/features/chat/stickers.ts'
import { startHarness, type Harness } from '../src/testing.ts'
import { listen } from './frames.ts'

let h: Harness
let clock = Date.parse('2030-03-01T10:00:00Z')
before(async () => {
  h = await startHarness({ now: () => clock })
})
after(() => h.close())

const apiOf = (token: string) => new TestClient(token, { baseUrl: h.origin, fetch: h.fetch })
const status = (n: number, code?: string) => (e: unknown) =>
  e instanceof ApiError && e.status === n && (code === undefined || e.code === code)

async function pair() {
  const a = await h.user('Amal')
  const b = await h.user('Bahoz')
  const apiA = apiOf(a.token)
  const apiB = apiOf(b.token)
  const chat = await apiA.direct(b.userId)
  return { a, b, apiA, apiB, chat }
}

describe('edit and delete', () => {
  test('the sender edits their own text; members get message_update; others may not', async () => {
    const { apiA, apiB, chat, b } = await pair()
    const sock = await listen(h, b.token)
    const m = await apiA.send(chat.id, 'helo', 'e1')
    clock += 60_000
    const edited = await apiA.editMessage(chat.id, m.id, 'hello')
    assert.equal(edited.body, 'hello')
    assert.equal(edited.editedAt, new Date(clock).toISOString())
    const frame = await sock.until((f) => f.type === 'message_update')
    assert.deepEqual(frame, { type: 'message_update', message: edited })
    assert.equal((await apiB.messages(chat.id))[0]?.body, 'hello')

    await assert.rejects(apiB.editMessage(chat.id, m.id, 'mine now'), status(403, 'forbidden'))
    await assert.rejects(apiA.editMessage(chat.id, m.id, '  '), status(400, 'bad_request'))
    await assert.rejects(apiA.editMessage(chat.id, 'no-such-message', 'x'), status(404))
    const sticker = await apiA.sendSticker(chat.id, { pack: 'basics', sticker: 'wave' }, 'e2')
    await assert.rejects(apiA.editMessage(chat.id, sticker.id, 'x'), status(403), 'only text is edited')
    sock.ws.close()
  })

  test('delete for everyone: own rows in a direct chat; owners and admins of a group delete any row', async () => {
    const { a, b, apiA, apiB, chat } = await pair()
    const up = await apiA.postFile<UploadedFile>('/files', { uri: '', name: 'a.txt', mime: 'text/plain', blob: new Blob(['x']) }, 'file')
    const withFile = await apiA.sendFile(chat.id, up.fileId, 'd1', 'caption')
    await assert.rejects(apiB.deleteMessage(chat.id, withFile.id), status(403), 'the peer of a direct chat')
    const gone = await apiA.deleteMessage(chat.id, withFile.id)
    assert.ok(gone.deletedAt)
    assert.equal(gone.body, '')
    assert.equal(gone.attachment, undefined, 'the file is no longer shown')
    assert.equal(gone.meta, null)
    assert.deepEqual(await apiA.deleteMessage(chat.id, withFile.id), gone, 'a second delete changes nothing')
    await assert.rejects(apiA.editMessage(chat.id, withFile.id, 'back'), status(403), 'a deleted row is not edited')

    const group = await apiA.group('Team', [b.userId])
    const ownerRow = await apiA.send(group.id, 'from the owner', 'g1')
    const memberRow = await apiB.send(group.id, 'from a member', 'g2')
    await assert.rejects(apiB.deleteMessage(group.id, ownerRow.id), status(403))
    assert.ok((await apiA.deleteMessage(group.id, memberRow.id)).deletedAt)
    void a
  })
})

describe('forward', () => {
  test('a forward names its origin; the count grows along the chain; the origin must be readable', async () => {
    const { b, apiA, apiB, chat } = await pair()
    const c = await h.user('Cwan')
    const apiC = apiOf(c.token)
    const toC = await apiA.direct(c.userId)
    const original = await apiB.send(chat.id, 'pass it on', 'f1')
    const once = await apiA.forward(toC.id, original.body, 'f2', { chatId: chat.id, messageId: original.id })
    assert.equal(once.forwards, 1)
    assert.equal(once.meta, null, 'the origin chat is not shown to the new chat')
    const cToB = await apiC.direct(b.userId)
    const twice = await apiC.forward(cToB.id, once.body, 'f3', { chatId: toC.id, messageId: once.id })
    assert.equal(twice.forwards, 2)

    await assert.rejects(
      apiC.forward(cToB.id, 'x', 'f4', { chatId: chat.id, messageId: original.id }),
      status(404),
      'not a member of the origin',
    )
    await assert.rejects(
      apiC.call<Message>('POST', `/chats/${cToB.id}/messages`, { body: 'x', clientId: 'f5', forwardOf: {} }),
      status(400),
    )
    await apiB.deleteMessage(chat.id, original.id)
    await assert.rejects(apiA.forward(toC.id, 'x', 'f6', { chatId: chat.id, messageId: original.id }), status(404), 'a deleted origin')
  })

  test("the sender's own file is re-posted with its origin; the new chat's member can read it", async () => {
    const { apiA, chat } = await pair()
    const c = await h.user('Dara')
    const toC = await apiA.direct(c.userId)
    const up = await apiA.postFile<UploadedFile>(
      '/files',
      { uri: '', name: 'p.png', mime: 'image/png', blob: new Blob(['png']) },
      'image',
      {
        width: '0',
        height: '40',
      },
    )
    const first = await apiA.sendFile(chat.id, up.fileId, 'r1')
    const again = await apiA.sendFile(toC.id, up.fileId, 'r2', undefined, { chatId: chat.id, messageId: first.id })
    assert.deepEqual([again.forwards, again.attachment?.fileId, again.attachment?.width], [1, up.fileId, 0])
    assert.deepEqual(imageSize(again.attachment!), { width: 240, height: 180 }, 'a zero width counts as no size')
    const got = await h.fetch(`${h.origin}/files/${up.fileId}`, { headers: { authorization: `Bearer ${c.token}` } })
    assert.equal(await got.text(), 'png')
  })
})

describe('blocking and muting', () => {
  test('a block stops messages both ways in the direct chat until it is lifted', async () => {
    const { a, b, apiA, apiB, chat } = await pair()
    await apiA.block(b.userId)
    assert.deepEqual(await apiA.blocks(), [{ id: b.userId, displayName: 'Bahoz', phone: b.phone }])
    assert.deepEqual(await apiB.blocks(), [])
    await assert.rejects(apiB.send(chat.id, 'hi', 'b1'), status(403, 'cannot_message'))
    await assert.rejects(apiA.send(chat.id, 'hi', 'b2'), status(403, 'cannot_message'))
    await apiA.unblock(b.userId)
    assert.equal((await apiB.send(chat.id, 'hi', 'b3')).body, 'hi')
    await assert.rejects(apiA.block(a.userId), status(404), 'not oneself')
  })

  test('mute for 8 hours shows in the chat list; 0 unmutes; out-of-range hours are refused', async () => {
    const { apiA, chat } = await pair()
    const muted = await apiA.muteChat(chat.id, 8)
    assert.equal(muted.notifyMutedUntil, new Date(clock + 8 * 3600_000).toISOString())
    assert.equal((await apiA.chats()).find((c) => c.id === chat.id)?.notifyMutedUntil, muted.notifyMutedUntil)
    assert.deepEqual(await apiA.muteChat(chat.id, 0), { notifyMutedUntil: null })
    assert.equal((await apiA.chats()).find((c) => c.id === chat.id)?.notifyMutedUntil, null)
    for (const bad of [-1, 1.5, 24 * 365 + 1]) await assert.rejects(apiA.muteChat(chat.id, bad), status(400))
  })
})

describe('receipts, files and stickers', () => {
  test("the peer's delivered and read marks reach the sender's chat list as peer seqs", async () => {
    const { a, b, apiA, chat } = await pair()
    await apiA.send(chat.id, 'one', 'r1')
    await apiA.send(chat.id, 'two', 'r2')
    const sockB = await listen(h, b.token)
    const sockA = await listen(h, a.token)
    sockB.send({ type: 'delivered', chatId: chat.id, seq: 2 })
    await sockA.until((f) => f.type === 'receipt' && f.deliveredSeq === 2)
    sockB.send({ type: 'read', chatId: chat.id, seq: 99 })
    await sockA.until((f) => f.type === 'receipt' && f.readSeq === 2)
    const summary = (await apiA.chats()).find((c) => c.id === chat.id)!
    assert.equal(summary.peerDeliveredSeq, 2)
    assert.equal(summary.peerReadSeq, 2, 'a read mark beyond the last message stops at it')
    sockA.ws.close()
    sockB.ws.close()
  })

  test('an expired file answers 410 and its messages say so', async () => {
    const { b, apiA, apiB, chat } = await pair()
    const up = await apiA.postFile<UploadedFile>(
      '/files',
      { uri: '', name: 'v.webm', mime: 'audio/webm', blob: new Blob(['voice']) },
      'voice',
      {
        durationMs: '1200',
      },
    )
    await apiA.sendFile(chat.id, up.fileId, 'x1')
    await h.control('POST', 'files/expire', { fileId: up.fileId })
    const got = await h.fetch(`${h.origin}/files/${up.fileId}`, { headers: { authorization: `Bearer ${b.token}` } })
    assert.equal(got.status, 410)
    const [m] = await apiB.messages(chat.id)
    assert.equal(m?.attachment?.expired, true)
    assert.equal(m?.attachment?.durationMs, 1200)
    await assert.rejects(apiA.sendFile(chat.id, up.fileId, 'x2'), status(410, 'expired'))
  })

  test('every sticker of the catalogue has an image on the origin; unknown stickers are refused', async () => {
    const { apiA, chat } = await pair()
    // The server's own catalogue as it sends it, not as the page's reader keeps it.
    const catalog = (await apiA.stickerCatalog()) as StickerCatalog
    assert.ok(catalog.packs.length > 0)
    for (const pack of catalog.packs) {
      assert.ok(
        pack.stickers.some((s) => s.id === pack.cover),
        `cover of ${pack.id}`,
      )
      for (const s of pack.stickers) {
        const url = new URL(s.url, h.origin)
        assert.equal(url.origin, h.origin)
        const img = await h.fetch(url)
        assert.equal(img.status, 200)
        assert.equal(img.headers.get('content-type'), 'image/svg+xml')
        await img.arrayBuffer()
      }
    }
    assert.equal((await h.fetch(`${h.origin}/stickers/basics/nope.svg`)).status, 404)
    const sent = await apiA.sendSticker(chat.id, { pack: 'basics', sticker: 'heart' }, 's1')
    assert.deepEqual([sent.kind, sent.meta], ['sticker', { pack: 'basics', sticker: 'heart' }])
    await assert.rejects(apiA.sendSticker(chat.id, { pack: 'basics', sticker: 'nope' }, 's2'), status(400))
  })
})

describe("the page's conversation logic against the server", () => {
  test('a failed edit keeps editing; the retried edit changes the message and sends nothing new', async () => {
    const { apiA, chat } = await pair()
    const m = await apiA.send(chat.id, 'frist', 'p1')
    const state = { text: 'first', editing: { messageId: m.id } as Editing | null, errors: [] as string[] }
    const deps = () => ({
      chat: { id: chat.id, mls: false, secret: false },
      mlsState: 'off' as const,
      text: state.text,
      editing: state.editing,
      setText: (t: string) => void (state.text = t),
      setEditing: (e: Editing | null) => void (state.editing = e),
      showError: (k: string) => void state.errors.push(k),
      sendText: (id: string, body: string) => apiA.send(id, body, `new-${body}`),
      editMessage: (id: string, mid: string, body: string) => apiA.editMessage(id, mid, body),
      loadMessages: () => apiA.messages(chat.id),
    })
    await h.control('POST', 'net/rules', {
      action: 'fail',
      method: 'PATCH',
      path: `/chats/${chat.id}/messages/${m.id}`,
      status: 503,
      count: 1,
    })
    assert.equal(await submitText(deps()), 'failed')
    assert.deepEqual(state, { text: 'first', editing: { messageId: m.id }, errors: ['somethingWrong'] })
    assert.equal(await submitText(deps()), 'edited')
    assert.deepEqual([state.text, state.editing], ['', null])
    const list = await apiA.messages(chat.id)
    assert.deepEqual(
      list.map((x) => x.body),
      ['first'],
      'one message, edited',
    )
  })

  test('block and mute failures leave the view as it was', async () => {
    const { b, apiA, chat } = await pair()
    const shown: boolean[] = []
    const errors: string[] = []
    const view = { setBlocked: (v: boolean) => void shown.push(v), showError: (k: string) => void errors.push(k) }
    await h.control('POST', 'net/rules', {
      action: 'fail',
      method: 'POST',
      path: '/blocks',
      status: 429,
      body: { error: 'rate_limited' },
      count: 1,
    })
    assert.equal(await setBlocked(apiA, b.userId, true, view), false)
    assert.deepEqual(await apiA.blocks(), [])
    assert.equal(await setBlocked(apiA, b.userId, true, view), true)
    assert.deepEqual([shown, errors], [[true], ['rateLimited']])
    let refreshed = 0
    await h.control('POST', 'net/rules', {
      action: 'fail',
      method: 'PATCH',
      path: `/chats/${chat.id}/notifications`,
      status: 500,
      count: 1,
    })
    assert.equal(await setMuted(apiA, chat.id, true, { refreshChats: () => void refreshed++, showError: view.showError }), false)
    assert.equal(refreshed, 0)
    assert.equal(await setMuted(apiA, chat.id, true, { refreshChats: () => void refreshed++, showError: view.showError }), true)
    assert.equal(refreshed, 1)
  })

  test('forwardText names the origin row', async () => {
    const { b, apiA, apiB, chat } = await pair()
    const row = await apiB.send(chat.id, 'news', 'q1')
    const c = await h.user()
    const target = await apiA.direct(c.userId)
    const sent = await forwardText(apiA, target.id, { chatId: chat.id, id: row.id, body: row.body })
    const { body, forwards } = sent as { body: string; forwards: number }
    assert.deepEqual([body, forwards], ['news', 1])
    void b
  })

  test("the catalogue store reads the server's catalogue; every image address is on the API origin", async () => {
    const apiA = apiOf((await h.user()).token)
    const store = new StickerCatalogStore({
      fetchCatalog: () => resourcesOf(apiA).stickers.catalog(),
      storage: () => null,
      loadImage: async (uri) => {
        const res = await h.fetch(uri)
        await res.arrayBuffer()
        if (!res.ok) throw new Error(String(res.status))
      },
      apiUrl: h.origin,
    })
    await store.load()
    const { catalog, failed } = store.getSnapshot()
    assert.equal(failed, false)
    assert.deepEqual(catalog, await apiA.stickerCatalog(), "the server's catalogue is kept whole")
    for (const pack of catalog!.packs) await store.prefetchPack(pack)
    assert.equal(lookupIn(store.getSnapshot().catalog, { pack: 'tea-time', sticker: 'moon' })?.pack.id, 'tea-time')
  })
})

describe("seen counts of a space's channels", () => {
  /** A channel in a space: its owner, an admin, three members (the audience) and two posts. */
  async function spaceChannel() {
    const owner = await h.user('Owner')
    const apiO = apiOf(owner.token)
    const channel = await apiO.channel('Class 4B')
    const first = await apiO.send(channel.id, 'Homework for Sunday', 'p-1')
    const second = await apiO.send(channel.id, 'School opens at eight', 'p-2')
    const token = (await apiO.makeInvite(channel.id)).link.split('/').pop()!
    const join = async (name: string) => {
      const u = await h.user(name)
      const api = apiOf(u.token)
      await api.joinInvite(token)
      return { ...u, api }
    }
    const admin = await join('Admin')
    await apiO.updateMember(channel.id, admin.userId, { role: 'admin' })
    const members = [await join('Mina'), await join('Dara'), await join('')] as const
    await members[0].api.read(channel.id, second.seq)
    await members[1].api.read(channel.id, first.seq)
    await h.control('POST', 'org-chats', { chatId: channel.id, name: 'Sun School' })
    return { channel, first, second, owner, apiO, admin, members }
  }

  test('owners and admins get the counts of the asked posts, and who has not seen one', async () => {
    const { channel, first, second, apiO, admin, members } = await spaceChannel()
    assert.ok((await apiO.chats()).find((c) => c.id === channel.id)?.orgId, 'the chat list names the space')
    const counts = { seen: { [first.seq]: 2, [second.seq]: 1 }, audience: 3 }
    assert.deepEqual(await apiO.reads(channel.id, [first.seq, second.seq]), counts)
    assert.deepEqual(await admin.api.reads(channel.id, [first.seq, second.seq]), counts, 'admins too; staff are not counted')
    assert.deepEqual(await apiO.reads(channel.id), counts, 'without seqs: the newest posts')
    assert.deepEqual(
      await apiO.reads(channel.id, [second.seq, 99]),
      { seen: { [second.seq]: 1 }, audience: 3 },
      'unknown posts are left out',
    )

    const [, dara, nameless] = members
    assert.deepEqual(await apiO.notSeen(channel.id, second.seq), {
      seen: 1,
      audience: 3,
      notSeen: [
        { id: dara.userId, displayName: 'Dara', phone: dara.phone },
        { id: nameless.userId, displayName: null, phone: nameless.phone },
      ],
      more: 0,
    })
    await h.control('POST', 'reads/config', { pageSize: 1 })
    assert.deepEqual(await apiO.notSeen(channel.id, second.seq), {
      seen: 1,
      audience: 3,
      notSeen: [{ id: dara.userId, displayName: 'Dara', phone: dara.phone }],
      more: 1,
    })
    await h.control('POST', 'reads/config', { listMax: 2 })
    assert.deepEqual(await apiO.notSeen(channel.id, second.seq), { seen: 1, audience: 3, notSeen: null, more: 0 }, 'too big for names')
    await h.control('POST', 'reads/config', { reset: true })
  })

  test('members, outsiders, other chats and bad sequence numbers are refused', async () => {
    const { channel, second, owner, apiO, members } = await spaceChannel()
    const outsider = apiOf((await h.user('Outsider')).token)
    const plain = await apiO.channel('Not in a space')
    const { chat: direct, apiA } = await pair()
    const cases: [string, () => Promise<unknown>, number, string][] = [
      ['a member', () => members[0].api.reads(channel.id, [second.seq]), 403, 'staff_only'],
      ['a member, not-seen', () => members[0].api.notSeen(channel.id, second.seq), 403, 'staff_only'],
      ['not a member', () => outsider.reads(channel.id, [second.seq]), 404, 'not_found'],
      ['not a member, not-seen', () => outsider.notSeen(channel.id, second.seq), 404, 'not_found'],
      ['a channel outside spaces', () => apiO.reads(plain.id), 404, 'not_found'],
      ['a direct chat', () => apiA.reads(direct.id), 404, 'not_found'],
      ['no such post', () => apiO.notSeen(channel.id, 99), 404, 'not_found'],
    ]
    for (const [name, call, code, error] of cases) await assert.rejects(call(), status(code, error), name)
    // Sequence numbers that the page never sends: not positive integers, or more than a hundred.
    const many = Array.from({ length: 101 }, (_, i) => i + 1).join(',')
    for (const query of ['?seqs=0', '?seqs=x', '?seqs=1,,2', '?seqs=1.5', '?seqs=-1', `?seqs=${many}`, '/0', '/abc']) {
      const res = await h.fetch(`${h.origin}/chats/${channel.id}/reads${query}`, { headers: { authorization: `Bearer ${owner.token}` } })
      assert.equal(res.status, 400, query)
    }
    await apiO.deleteMessage(channel.id, second.id)
    await assert.rejects(apiO.notSeen(channel.id, second.seq), status(404, 'not_found'), 'a deleted post')
    assert.deepEqual(await apiO.reads(channel.id, [second.seq]), { seen: {}, audience: 3 }, 'a deleted post has no count')
  })
})
