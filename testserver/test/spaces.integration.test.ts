// Spaces, channels and schools through the page's API client: a school set up by links (teacher,
// pupil, parent), homework, attendance and results as each role reads them, verification of a space
// and of a channel by the reviewers, the verified-channel list, join-link rights and the directory.
import assert from 'node:assert/strict'
import { before, describe, test } from 'node:test'
import { TestClient } from '../src/test-client.ts'
import type { UploadedFile } from '../../app/src/platform/api/contract/files.ts'
import type { VerifiedChannelPage } from '../../app/src/platform/api/contract/channels.ts'
import type { ChatSummary } from '../../app/src/platform/api/contract/chats.ts'
import type { Message } from '../../app/src/platform/api/contract/messages.ts'
import type { ClassResults, Homework, SchoolClass, SchoolSetupStatus } from '../../app/src/platform/api/contract/schools.ts'
import type { Space, SpaceChat, SpaceJoinLink, SpaceMember } from '../../app/src/platform/api/contract/spaces.ts'
import { ApiError } from '../../app/src/platform/api/errors.ts'
import { DEMO_PHONE, seedDemo } from '../src/seed.ts'
import { startHarness } from '../src/testing.ts'
import { apiPerson, harnessForFile, refused, type ApiPerson } from './api-harness.ts'

const h = harnessForFile()
type Person = Pick<ApiPerson, 'id' | 'api'>
const person = (name: string, platformRole = 'user'): Promise<Person> => apiPerson(h, name, platformRole)
/** Joins by a space link the way the join screen does: preview, then join. */
async function join(p: Person, link: string) {
  const token = link.slice(link.lastIndexOf('/') + 1)
  await p.api.call('GET', `/org-invites/${token}`)
  return p.api.call<{ orgId: string; chatIds: string[] }>('POST', `/org-invites/${token}/join`)
}
const get = <T>(p: Person, path: string) => p.api.call<T>('GET', path)
const post = <T = Record<string, unknown>>(p: Person, path: string, body?: unknown) => p.api.call<T>('POST', path, body)
async function uploadDoc(p: Person): Promise<string> {
  const blob = new Blob([new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3])], { type: 'image/jpeg' })
  const file = await p.api.postFile<UploadedFile>('/files', { uri: '', name: 'licence.jpg', mime: 'image/jpeg', blob }, 'image')
  return file.fileId
}

describe('a school set up by its links', () => {
  let owner: Person, teacher: Person, pupil: Person, other: Person, parent: Person
  let orgId: string, classId: string, cls: SchoolClass

  before(async () => {
    owner = await person('Owner')
    teacher = await person('Teacher')
    pupil = await person('Sara Ahmed')
    other = await person('Omar Ali')
    parent = await person('Parent')
    orgId = (await post<{ id: string }>(owner, '/orgs', { kind: 'school', name: '  Al-Noor School ', city: 'Erbil' })).id
    classId = (await post<{ id: string }>(owner, `/orgs/${orgId}/classes`, { name: 'Grade 5A' })).id
    const teacherLink = (await post<{ link: string }>(owner, `/orgs/${orgId}/invites`, { role: 'teacher', classId })).link
    await join(teacher, teacherLink)
    const pupilsLink = (await post<{ link: string }>(teacher, `/orgs/${orgId}/invites`, { role: 'student', classId })).link
    await join(pupil, pupilsLink)
    await join(other, pupilsLink)
    const parentLink = (await post<{ link: string }>(teacher, `/orgs/${orgId}/invites`, { role: 'parent', studentId: pupil.id })).link
    await join(parent, parentLink)
    await refused(join(await person('Late'), parentLink), 404, 'invite_not_found', 'a parent link works once')
    cls = (await get<SchoolClass[]>(owner, `/orgs/${orgId}/classes`)).find((c) => c.id === classId)!
  })

  test("the space, the class's role of each person, and the set-up counts", async () => {
    const space = await get<Space>(owner, `/orgs/${orgId}`)
    assert.deepEqual([space.name, space.kind, space.myRole, space.memberCount], ['Al-Noor School', 'school', 'owner', 5])
    assert.ok(space.announceChatId)
    const roles = await Promise.all(
      [owner, teacher, pupil, parent].map(async (p) => (await get<SchoolClass[]>(p, `/orgs/${orgId}/classes`))[0]?.myRole),
    )
    assert.deepEqual(roles, ['admin', 'teacher', 'student', 'parent'])
    assert.equal(cls.students, 2)
    assert.deepEqual(await get<SchoolSetupStatus>(owner, `/orgs/${orgId}/school-setup`), {
      classes: 1,
      teachers: 1,
      students: 2,
      parents: 1,
      studentsWithoutParent: 1,
    })
    await refused(get(teacher, `/orgs/${orgId}/school-setup`), 403, 'forbidden')

    const chatsOf = async (p: Person) => (await get<ChatSummary[]>(p, '/chats')).map((c) => c.id)
    assert.ok((await chatsOf(pupil)).includes(cls.chatId!), "a pupil is in the class's group")
    assert.ok(!(await chatsOf(pupil)).includes(cls.parentsChatId!), "but not in the parents' channel")
    assert.ok((await chatsOf(parent)).includes(cls.parentsChatId!), "a parent is in the parents' channel")
    const students = await get<{ id: string; parents: number }[]>(teacher, `/classes/${classId}/students`)
    assert.deepEqual(
      students.map((s) => [s.id, s.parents]),
      [
        [pupil.id, 1],
        [other.id, 0],
      ],
    )
    await refused(get(pupil, `/classes/${classId}/students`), 403, 'staff_only')
  })

  test('homework is a message of the class and pupils mark it done', async () => {
    const dueAt = new Date(Date.now() + 86_400_000).toISOString()
    await post(teacher, `/classes/${classId}/homework`, { title: 'Read page 4', dueAt })
    const messages = await get<Message[]>(pupil, `/chats/${cls.chatId}/messages`)
    const card = messages.find((m) => m.kind === 'homework')
    assert.deepEqual(card?.meta, { title: 'Read page 4', dueAt, classId })
    const [hw] = await get<Homework[]>(pupil, `/classes/${classId}/homework`)
    await post(pupil, `/classes/${classId}/homework/${hw!.messageId}/done`)
    const [mine] = await get<Homework[]>(pupil, `/classes/${classId}/homework`)
    assert.deepEqual([mine!.doneByMe, mine!.doneCount, mine!.students], [true, 1, 2])
    await refused(post(parent, `/classes/${classId}/homework/${hw!.messageId}/done`), 403, 'forbidden')
    await refused(post(pupil, `/classes/${classId}/homework`, { title: 'x', dueAt }), 403, 'staff_only')
  })

  test('attendance by day', async () => {
    await post(teacher, `/classes/${classId}/attendance`, { day: '2026-03-05', marks: [{ studentId: pupil.id, status: 'late' }] })
    const sheet = await get<{ day: string; students: { id: string; status: string | null }[] }>(
      teacher,
      `/classes/${classId}/attendance?day=2026-03-05`,
    )
    assert.deepEqual(
      sheet.students.map((s) => s.status),
      ['late', null],
    )
    const other = await get<{ students: { status: string | null }[] }>(teacher, `/classes/${classId}/attendance?day=2026-03-06`)
    assert.deepEqual(
      other.students.map((s) => s.status),
      [null, null],
    )
    await refused(post(teacher, `/classes/${classId}/attendance`, { day: '2026-3-5', marks: [] }), 400, 'bad_request')
    await refused(get(pupil, `/classes/${classId}/attendance?day=2026-03-05`), 403, 'staff_only')
  })

  test('results: each reader sees only their own pupils, notes kept beside scores', async () => {
    await refused(
      post(teacher, `/classes/${classId}/results`, { title: 'Quiz', maxScore: 10, marks: [{ studentId: pupil.id, score: 11 }] }),
      400,
      'score_too_high',
    )
    await post(teacher, `/classes/${classId}/results`, {
      title: 'Quiz 1',
      maxScore: 10,
      marks: [
        { studentId: pupil.id, score: 9, note: 'sick' },
        { studentId: other.id, score: null, note: 'absent' },
      ],
    })
    const staff = await get<ClassResults>(teacher, `/classes/${classId}/results`)
    assert.equal(staff.view, 'staff')
    assert.deepEqual(staff.assessments[0]!.marks, { [pupil.id]: { score: 9, note: 'sick' }, [other.id]: { score: null, note: 'absent' } })
    const byParent = await get<ClassResults>(parent, `/classes/${classId}/results`)
    assert.deepEqual(
      [byParent.view, byParent.students, Object.keys(byParent.assessments[0]!.marks)],
      ['parent', [{ id: pupil.id, displayName: 'Sara Ahmed' }], [pupil.id]],
    )
    const byPupil = await get<ClassResults>(other, `/classes/${classId}/results`)
    assert.deepEqual(
      [byPupil.view, byPupil.students, byPupil.assessments[0]!.marks],
      ['student', [{ id: other.id, displayName: '' }], { [other.id]: { score: null, note: 'absent' } }],
    )
    const card = (await get<Message[]>(parent, `/chats/${cls.parentsChatId}/messages`)).find((m) => m.kind === 'results')
    assert.deepEqual(card?.meta, { title: 'Quiz 1', orgId, classId })
  })

  test('links: who may make which, the live list, revoking', async () => {
    const CASES: [who: Person, body: Record<string, unknown>, ok: boolean][] = [
      [owner, { role: 'staff' }, true],
      [owner, { role: 'member' }, false],
      [teacher, { role: 'teacher' }, false],
      [teacher, { role: 'student' }, false],
      [pupil, { role: 'parent' }, true],
      [parent, { role: 'parent', studentId: pupil.id }, false],
      [parent, { role: 'student' }, false],
    ]
    for (const [who, body, ok] of CASES) {
      const run = post(who, `/orgs/${orgId}/invites`, body)
      if (ok) await run
      else await assert.rejects(run, ApiError, JSON.stringify(body))
    }
    const live = await get<SpaceJoinLink[]>(owner, `/orgs/${orgId}/invites`)
    const staffLink = live.find((l) => l.role === 'staff')!
    assert.deepEqual([staffLink.uses, staffLink.maxUses, staffLink.byName], [0, null, 'Owner'])
    assert.ok(
      live.every((l) => l.role !== 'parent' || l.uses < 1),
      'a used parent link is no longer live',
    )
    await p(owner).delete(staffLink.id)
    assert.ok(!(await get<SpaceJoinLink[]>(owner, `/orgs/${orgId}/invites`)).some((l) => l.id === staffLink.id))
    assert.deepEqual(
      (await get<SpaceJoinLink[]>(pupil, `/orgs/${orgId}/invites`)).map((l) => l.role),
      ['parent'],
      'others see their own links',
    )
  })

  test("exam modes: no files, then read only, for the class's pupils", async () => {
    const send = (who: Person, body: Record<string, unknown>) =>
      post(who, `/chats/${cls.chatId}/messages`, { clientId: crypto.randomUUID(), ...body })
    const now = Date.now()
    const hours = (n: number) => new Date(now + n * 3600_000).toISOString()
    await refused(
      post(teacher, `/orgs/${orgId}/exams`, { mode: 'no_files', startsAt: hours(0), endsAt: hours(3) }),
      403,
      'staff_only',
      "a whole-school exam is the managers'",
    )
    await post(owner, `/orgs/${orgId}/exams`, { mode: 'no_files', startsAt: hours(0), endsAt: hours(3) })
    const file = await uploadDoc(pupil)
    await send(pupil, { body: 'ready' })
    await refused(send(pupil, { fileId: file, body: '' }), 403, 'exam_no_files')
    await post(teacher, `/orgs/${orgId}/exams`, { classId, mode: 'read_only', startsAt: hours(0), endsAt: hours(3) })
    await refused(send(pupil, { body: 'answer?' }), 403, 'exam_read_only')
    await send(teacher, { body: 'Pens down at 11' })
    const exams = await get<{ active: boolean; classId: string | null; mode: string }[]>(parent, `/orgs/${orgId}/exams`)
    assert.deepEqual(
      exams.map((e) => [e.active, e.classId, e.mode]),
      [
        [true, null, 'no_files'],
        [true, classId, 'read_only'],
      ],
    )
  })

  function p(who: Person) {
    return { delete: (id: string) => who.api.call('DELETE', `/orgs/${orgId}/invites/${id}`) }
  }
})

describe('spaces', () => {
  test('a space is verified after a request with documents; a rejected one may ask again', async () => {
    const owner = await person('Owner')
    const reviewer = await person('Reviewer', 'moderator')
    const orgId = (await post<{ id: string }>(owner, '/orgs', { kind: 'business', name: 'Blue Bakery', city: '', description: '' })).id
    await refused(post(owner, `/orgs/${orgId}/verify-request`, { docs: [] }), 400, 'bad_request', 'no document')
    await refused(
      post(owner, `/orgs/${orgId}/verify-request`, { docs: ['not-a-file'] }),
      400,
      'bad_request',
      "a file that is not the owner's",
    )
    const doc = await uploadDoc(owner)
    await post(owner, `/orgs/${orgId}/verify-request`, { docs: [doc] })
    assert.equal((await get<Space>(owner, `/orgs/${orgId}`)).verifyStatus, 'pending')
    await refused(post(owner, `/orgs/${orgId}/verify-request`, { docs: [doc] }), 409, 'already_requested')
    const queue = await get<{ id: string; docs: string[] }[]>(reviewer, '/admin/orgs?status=pending')
    assert.deepEqual(queue.find((q) => q.id === orgId)?.docs, [doc])
    await post(reviewer, `/admin/orgs/${orgId}/verify`, { decision: 'rejected' })
    assert.equal((await get<Space>(owner, `/orgs/${orgId}`)).verifyStatus, 'rejected')
    await post(owner, `/orgs/${orgId}/verify-request`, { docs: [doc], note: 'clearer photo' })
    await post(reviewer, `/admin/orgs/${orgId}/verify`, { decision: 'verified' })
    assert.equal((await get<Space>(owner, `/orgs/${orgId}`)).verifyStatus, 'verified')

    await refused(post(await person('Copycat'), '/orgs', { kind: 'business', name: 'Blue Вakery', city: '' }), 409, 'name_reserved')
    await post(await person('Other'), '/orgs', { kind: 'business', name: 'Green Grocer', city: '' })
  })

  test("the space's chats by audience, and the directory of listed members", async () => {
    const owner = await person('Owner')
    const lawyer = await person('Layla Lawyer')
    const orgId = (
      await post<{ id: string }>(owner, '/orgs', {
        kind: 'syndicate',
        name: 'Bar of Erbil',
        city: 'Erbil',
        description: '',
        profession: 'Lawyers',
      })
    ).id
    await join(lawyer, (await post<{ link: string }>(owner, `/orgs/${orgId}/invites`, { role: 'member' })).link)
    const made = await post<{ memberCount: number }>(owner, `/orgs/${orgId}/chats`, { title: ' Board ', kind: 'group', audience: 'staff' })
    assert.equal(made.memberCount, 1)
    await post(owner, `/orgs/${orgId}/chats`, { title: 'Everyone', kind: 'channel', audience: 'all' })
    const seen = await get<SpaceChat[]>(lawyer, `/orgs/${orgId}/chats`)
    assert.deepEqual(
      seen.map((c) => [c.title, c.announcements, c.joined]),
      [
        ['Bar of Erbil', true, true],
        ['Everyone', false, true],
      ],
    )
    await refused(post(lawyer, `/orgs/${orgId}/chats`, { title: 'x', kind: 'group', audience: 'all' }), 403, 'forbidden')

    assert.deepEqual(await get(lawyer, '/directory?q=Layla'), [])
    await lawyer.api.call('PUT', `/orgs/${orgId}/me/listing`, { listed: true })
    await post(owner, `/orgs/${orgId}/members/${lawyer.id}/licence`, { licensed: true })
    const found = await get<{ userId: string; specialty: string; org: { name: string }; city: string }[]>(
      owner,
      `/directory?q=${encodeURIComponent('lawyers erbil')}`,
    )
    assert.deepEqual(
      found.map((e) => [e.userId, e.specialty, e.org.name, e.city]),
      [[lawyer.id, 'Lawyers', 'Bar of Erbil', 'Erbil']],
    )
    const members = await get<SpaceMember[]>(owner, `/orgs/${orgId}/members`)
    const { phone: _phone, ...shown } = members.find((m) => m.id === lawyer.id)!
    assert.deepEqual(shown, { id: lawyer.id, displayName: 'Layla Lawyer', role: 'member', title: null, licensed: true, listed: true })
  })
})

describe('verified channels', () => {
  test('a channel verified on request is listed by category, a page at a time, and joined by handle', async () => {
    const owner = await person('Ministry')
    const reviewer = await person('Reviewer', 'moderator')
    const reader = await person('Reader')
    const made = await post<{ chatId: string }>(owner, '/chats/channel', { title: 'Ministry of Health', handle: 'moh_iraq' })
    const chatId = made.chatId
    const doc = await uploadDoc(owner)
    await refused(post(owner, `/chats/${chatId}/verify-request`, { docs: [doc], category: 'weather' }), 400, 'bad_request')
    await post(owner, `/chats/${chatId}/verify-request`, { docs: [doc], category: 'health', note: ' decree ' })
    const summary = (await get<ChatSummary[]>(owner, '/chats')).find((c) => c.id === chatId)!
    assert.deepEqual([summary.verifyStatus, summary.verifyCategory, summary.handle], ['pending', 'health', 'moh_iraq'])
    const noHandle = await post<{ chatId: string }>(owner, '/chats/channel', { title: 'Plain' })
    await refused(post(owner, `/chats/${noHandle.chatId}/verify-request`, { docs: [doc], category: 'health' }), 409, 'handle_required')
    await post(reviewer, `/admin/channels/${chatId}/verify`, { decision: 'verified' })

    // 24 more verified media channels make two pages.
    for (let i = 0; i < 24; i++) {
      const c = await post<{ chatId: string }>(owner, '/chats/channel', { title: `News ${i}`, handle: `news_${i}` })
      await post(owner, `/chats/${c.chatId}/verify-request`, { docs: [doc], category: 'media' })
      await post(reviewer, `/admin/channels/${c.chatId}/verify`, { decision: 'verified' })
    }
    const first = await get<VerifiedChannelPage>(reader, '/channels/verified?category=media')
    assert.deepEqual([first.channels.length, first.next, first.counts], [20, 20, { health: 1, media: 24 }])
    const second = await get<VerifiedChannelPage>(reader, '/channels/verified?category=media&offset=20')
    assert.deepEqual([second.channels.length, second.next], [4, null])
    assert.equal(new Set([...first.channels, ...second.channels].map((c) => c.id)).size, 24)
    const health = await get<VerifiedChannelPage>(reader, '/channels/verified?q=%40moh')
    assert.deepEqual(
      health.channels.map((c) => [c.handle, c.category, c.joined]),
      [['moh_iraq', 'health', false]],
    )
    assert.deepEqual(health.counts, { health: 1 })

    assert.equal((await post<{ chatId: string }>(reader, '/channels/moh_iraq/join')).chatId, chatId)
    assert.equal((await get<VerifiedChannelPage>(reader, '/channels/verified?q=moh')).channels[0]!.joined, true)
  })
})

describe('the demo account', () => {
  test('has a school with a class, a syndicate in the directory, and verified channels', async () => {
    const demo = await startHarness()
    try {
      seedDemo(demo.server.store)
      const otp = await (
        await demo.fetch(`${demo.origin}/auth/otp/request`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ phone: DEMO_PHONE }),
        })
      ).json()
      const verify = { phone: otp.phone, code: otp.devCode, requestId: otp.requestId, device: 'Desktop', platform: 'linux' }
      const { token } = await (
        await demo.fetch(`${demo.origin}/auth/otp/verify`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify(verify),
        })
      ).json()
      const me: Person = { id: '', api: new TestClient(token, { baseUrl: demo.origin, fetch: demo.fetch }) }
      const spaces = await get<Space[]>(me, '/orgs/mine')
      const school = spaces.find((s) => s.kind === 'school')!
      assert.equal(school.myRole, 'owner')
      assert.ok(spaces.some((s) => s.kind === 'syndicate'))
      const classes = await get<SchoolClass[]>(me, `/orgs/${school.id}/classes`)
      assert.equal(classes.length, 2)
      const results = await get<ClassResults>(me, `/classes/${classes[0]!.id}/results`)
      assert.equal(results.assessments.length, 1)
      assert.ok((await get<unknown[]>(me, '/directory?q=')).length > 0)
      assert.ok((await get<VerifiedChannelPage>(me, '/channels/verified')).channels.length >= 4)
    } finally {
      await demo.close()
    }
  })
})
