// The spaces, channels and schools resources against the real test server, with the models the
// screens use on top: a school set up by links, marks pasted and saved then read by a parent, the
// directory typed fast, verified channels shown page by page; and crafted answers that miss a member.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { startHarness, type Harness } from '../../../../../testserver/src/testing'
import { TestClient } from '../../../../../testserver/src/test-client.ts'
import { MalformedAnswerError } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import { ChannelList } from '@/features/spaces/channels'
import { DirectorySearch } from '@/features/spaces/directory'
import { newSpaceBody, emptySpaceForm } from '@/features/spaces/spaces-model'
import { applyPaste, newEditor, saveRequest } from '@/features/schools/results-model'
import { channelsResource } from './channels'
import { schoolsResource } from './schools'
import { spacesResource } from './spaces'
import { waitFor } from '../../../../../tests/support/wait.mjs'
import type { UploadedFile } from '@/platform/api/contract/files'

let h: Harness
before(async () => {
  h = await startHarness()
})
after(() => h.close())

async function person(name: string, platformRole = 'user') {
  const u = await h.user(name)
  if (platformRole !== 'user') await h.control('POST', 'account', { userId: u.userId, platformRole })
  const api = new TestClient(u.token, { baseUrl: h.origin, fetch: h.fetch })
  return { id: u.userId, api, spaces: spacesResource(api), schools: schoolsResource(api), channels: channelsResource(api) }
}
const tokenOf = (link: string) => link.slice(link.lastIndexOf('/') + 1)

test("a school set up by links; pasted marks saved and read by a parent without other pupils' names", async () => {
  const owner = await person('Owner')
  const teacher = await person('Teacher')
  const ali = await person('Ali Hassan')
  const sara = await person('Sara Ahmed')
  const mum = await person('Mum')

  const { id: orgId } = await owner.spaces.create(newSpaceBody({ ...emptySpaceForm, name: ' Noor School ', city: 'Erbil' }))
  assert.equal((await owner.spaces.space(orgId)).name, 'Noor School')
  const classId = await owner.schools.createClass(orgId, '5A')
  await teacher.api.orgJoin(tokenOf(await owner.schools.makeLink(orgId, { role: 'teacher', classId })))
  const pupils = tokenOf(await teacher.schools.makeLink(orgId, { role: 'student', classId }))
  await ali.api.orgJoin(pupils)
  await sara.api.orgJoin(pupils)
  await mum.api.orgJoin(tokenOf(await teacher.schools.makeLink(orgId, { role: 'parent', studentId: sara.id })))
  assert.deepEqual(await owner.schools.setupStatus(orgId), { classes: 1, teachers: 1, students: 2, parents: 1, studentsWithoutParent: 1 })

  const { students } = await teacher.schools.results(classId)
  let editor = applyPaste({ ...newEditor(), title: 'Quiz', max: '10', paste: 'Ali\t٩\nSara,9,sick\nZed,3' }, students)
  assert.deepEqual(editor.report, { n: 2, u: 1, h: 0 })
  const sent = saveRequest(editor)
  assert.ok(sent.ok)
  await teacher.schools.saveResults(classId, null, sent.body)

  const byMum = await mum.schools.results(classId)
  assert.deepEqual(byMum.students, [{ id: sara.id, displayName: 'Sara Ahmed' }])
  assert.deepEqual(byMum.assessments[0]!.marks, { [sara.id]: { score: 9, note: 'sick' } })
  const byAli = await ali.schools.results(classId)
  assert.equal(byAli.view, 'student')
  assert.deepEqual(Object.keys(byAli.assessments[0]!.marks), [ali.id])

  // Editing keeps Sara's note beside her score.
  const [held] = (await teacher.schools.results(classId)).assessments
  editor = { ...newEditor(), id: held!.id, title: held!.title, max: '10', cells: { [sara.id]: '9 · sick', [ali.id]: '10' } }
  const again = saveRequest(editor)
  assert.ok(again.ok)
  await teacher.schools.saveResults(classId, held!.id, again.body)
  assert.deepEqual((await mum.schools.results(classId)).assessments[0]!.marks[sara.id], { score: 9, note: 'sick' })
})

test("the directory typed fast shows only the last text's entries", async () => {
  const owner = await person('Owner')
  const { id: orgId } = await owner.spaces.create({ kind: 'syndicate', name: 'Doctors of Duhok', city: 'Duhok', profession: 'Doctors' })
  for (const name of ['Dara Doctor', 'Dilan Doctor']) {
    const p = await person(name)
    await p.api.orgJoin(tokenOf((await owner.spaces.makeLink(orgId, { role: 'member' })).link))
    await p.spaces.setListed(orgId, true)
  }
  const search = new DirectorySearch(owner.spaces.directory)
  search.setText('')
  search.setText('d')
  search.setText('di')
  search.setText('dilan')
  await waitFor(() => search.getSnapshot().loaded, 'the entries for the last text')
  assert.deepEqual(
    search.getSnapshot().entries.map((e) => e.displayName),
    ['Dilan Doctor'],
  )
  search.dispose()
})

test('verified channels: show more lists each channel once', async () => {
  const owner = await person('Owner')
  const mod = await person('Mod', 'moderator')
  const reader = await person('Reader')
  const doc = (
    await owner.api.postFile<UploadedFile>(
      '/files',
      { uri: '', name: 'd.pdf', mime: 'application/pdf', blob: new Blob(['%PDF'], { type: 'application/pdf' }) },
      'file',
    )
  ).fileId
  for (let i = 0; i < 23; i++) {
    const { chatId } = await owner.api.call<{ chatId: string }>('POST', '/chats/channel', { title: `Gov ${i}`, handle: `gov_${i}` })
    await owner.channels.requestVerify(chatId, { docs: [doc], category: 'governorate' })
    await mod.api.call('POST', `/admin/channels/${chatId}/verify`, { decision: 'verified' })
  }
  const list = new ChannelList(reader.channels.verified)
  list.setFilter({ category: 'governorate', q: '' })
  await waitFor(() => list.getSnapshot().loaded, 'the first page')
  assert.equal(list.getSnapshot().channels.length, 20)
  list.showMore()
  await waitFor(() => list.getSnapshot().next === null && !list.getSnapshot().more, 'the second page')
  const ids = list.getSnapshot().channels.map((c) => c.id)
  assert.deepEqual([ids.length, new Set(ids).size], [23, 23])
  const chatId = await reader.channels.join(list.getSnapshot().channels[0]!.handle)
  assert.equal(chatId, list.getSnapshot().channels[0]!.id)
})

test('answers missing a member the page reads are refused by name', async () => {
  const answering = (value: unknown): Pick<Caller, 'call' | 'postFile'> => ({
    call: async () => value as never,
    postFile: async () => value as never,
  })
  const CASES: [name: string, run: () => Promise<unknown>, at: string][] = [
    [
      'space without status',
      () =>
        spacesResource(
          answering({ id: 'o', kind: 'school', name: 'n', city: '', description: '', memberCount: 1, myRole: null, announceChatId: null }),
        ).space('o'),
      'verifyStatus',
    ],
    [
      'chat with an unknown audience',
      () =>
        spacesResource(
          answering([{ id: 'c', kind: 'group', title: 't', announcements: false, audience: 'some', memberCount: 1, joined: true }]),
        ).chats('o'),
      '[0].audience',
    ],
    ['page without next', () => channelsResource(answering({ channels: [], counts: {} })).verified({}), 'next'],
    [
      'mark with a text score',
      () =>
        schoolsResource(
          answering({
            view: 'staff',
            students: [],
            assessments: [{ id: 'a', title: 't', maxScore: 10, createdAt: '', marks: { s: { score: '9' } } }],
          }),
        ).results('c'),
      'assessments[0].marks.s.score',
    ],
  ]
  for (const [name, run, at] of CASES) {
    await assert.rejects(run(), (err: unknown) => err instanceof MalformedAnswerError && err.at === at, name)
  }
})
