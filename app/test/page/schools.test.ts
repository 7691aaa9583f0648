// Schools in Chromium against the test server: a school set up from nothing (classes, the teachers',
// pupils' and parents' links, a reload half-way), then a class at work: homework posted by its teacher
// and marked done by a pupil, attendance taken, results pasted in and read by a parent, who sees no
// other pupil's name. Requests are checked in the server's log; screenshots of each screen are kept
// in SCREENSHOT_DIR when it is set.
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, describe, test } from 'node:test'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { waitFor } from '../../../tests/support/wait.mjs'
import { startHarness, type Harness } from '../../../testserver/src/testing.ts'
import { TestClient } from '../../../testserver/src/test-client.ts'
import { PRODUCT_API_URL } from '@/platform/api/config'
import { attendanceDay } from '@/features/schools/attendance'
import { boundT } from '@/shared/texts/lookup'
import type { Lang } from '@/shared/texts'
import { launchChromium } from '../support/chromium'
import { serveExport, type StaticServer } from './static-server'

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist')
const shots = process.env.SCREENSHOT_DIR ?? mkdtempSync(path.join(tmpdir(), 'vesket-schools-shots-'))

type Person = { userId: string; token: string }

let h: Harness
let site: StaticServer
let browser: Browser
const api = (who: Person) => new TestClient(who.token, { baseUrl: h.origin, fetch: h.fetch })
/** The join link's token. */
const tokenOf = (link: string) => link.slice(link.lastIndexOf('/') + 1)

before(async () => {
  assert.ok(existsSync(path.join(dist, 'index.html')), `no export in ${dist}: run "npm run export" first`)
  let origin = ''
  site = await serveExport(dist, (script) => script.replaceAll(PRODUCT_API_URL, origin))
  h = await startHarness({ extraOrigins: [site.origin] })
  origin = h.origin
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  await h?.close()
  await site?.close()
  if (!process.env.SCREENSHOT_DIR) rmSync(shots, { recursive: true, force: true })
})

interface Opened {
  context: BrowserContext
  page: Page
  problems: string[]
}

/** Opens a path signed in as `who` (signed out with null), in a language. */
async function open(at: string, who: Person | null, lang: Lang = 'en'): Promise<Opened> {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 900, height: 1100 } })
  const page = await context.newPage()
  const problems: string[] = []
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`))
  page.on('response', (res) => {
    // A member of a space's channel asks its seen counts and learns from the 403 that staff see reads.
    const seenNotice = res.status() === 403 && new URL(res.url()).pathname.endsWith('/reads')
    // The space page reads the catalogue of every space beside its other lists; a school has none (404),
    // which the page shows as no catalogue.
    const noCatalogue = res.status() === 404 && new URL(res.url()).pathname.endsWith('/catalogue')
    if (res.status() >= 400 && !seenNotice && !noCatalogue && !res.url().endsWith('/favicon.ico'))
      problems.push(`${res.status()} ${res.url()}`)
  })
  const seed = who ? { 'zelk.token': who.token, 'zelk.user': who.userId, 'zelk.lang': lang } : { 'zelk.lang': lang }
  await page.addInitScript((items) => {
    if (sessionStorage.getItem('seeded')) return
    sessionStorage.setItem('seeded', '1')
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v)
  }, seed)
  await page.goto(`${site.origin}${at}`)
  return { context, page, problems }
}

async function shot(page: Page, name: string) {
  await page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true })
}

/** The bodies the server was sent for a method and a path (a pattern), parsed. */
async function sent(method: string, pathRe: RegExp): Promise<any[]> {
  return (await h.log()).filter((r) => r.method === method && pathRe.test(r.path)).map((r) => (r.body ? JSON.parse(r.body) : null))
}

/** Opens a join link as `who` in the page, as a parent does from the message it came in, and joins. */
async function joinInPage(link: string, who: Person, joined: () => Promise<boolean>) {
  const { context, page, problems } = await open(`/o/${tokenOf(link)}`, who)
  await page
    .getByTestId('invite-preview')
    .getByRole('button', { name: boundT('en')('join') })
    .click()
  await waitFor(joined, 'the join to reach the server')
  assert.deepEqual(problems, [])
  await context.close()
}

describe('schools against the test server', () => {
  test('signed out, the school screens lead to the sign-in and ask the server nothing', async () => {
    await h.clearLog()
    for (const at of ['/school-setup?org=o1&step=classes', '/class/o1/c1']) {
      const { context, page } = await open(at, null)
      await page.waitForURL((url) => url.pathname === '/login')
      await page.getByTestId('login-screen').waitFor()
      await context.close()
    }
    assert.deepEqual(
      (await h.log()).filter((r) => /^\/(orgs|classes)\//.test(r.path)),
      [],
    )
  })

  test('a school set up from nothing: classes, teachers, pupils, parents by link; a reload resumes the step', async () => {
    const t = boundT('en')
    const owner = await h.user('Noor Owner')
    const teacher = await h.user('Layla Hassan')
    const sara = await h.user('Sara Ahmed')
    const omar = await h.user('Omar Khalid')
    const parent = await h.user('Sam Ahmed')
    const { context, page, problems } = await open('/school-setup?step=parents', owner)
    const title = page.getByTestId('step-title')
    const progress = page.getByRole('progressbar')

    // Without a school the set-up starts at the school, whatever step was asked.
    await waitFor(async () => (await title.textContent()) === t('setupSchoolTitle'), 'the school step')
    assert.equal(await progress.getAttribute('aria-valuenow'), '1')
    await shot(page, 'setup-1-school-en')
    const next = page.getByTestId('setup-next')
    const disabled = (want: boolean, what: string) =>
      waitFor(async () => ((await next.getAttribute('aria-disabled')) === 'true') === want, what)
    await page.getByTestId('school-name').fill('Al')
    await disabled(false, 'a name of two letters is enough')
    await page.getByTestId('school-name').fill(' N ')
    await disabled(true, 'a name of one letter makes no school')
    await page.getByTestId('school-name').fill('  Al Noor School ')
    await page.getByTestId('school-city').fill(' Erbil ')
    await next.click()
    await waitFor(async () => (await title.textContent()) === t('setupClassesTitle'), 'the classes step')
    const url = new URL(page.url())
    const orgId = url.searchParams.get('org')!
    assert.ok(orgId)
    assert.equal(url.searchParams.get('step'), 'classes')
    assert.deepEqual(await sent('POST', /^\/orgs$/), [{ kind: 'school', name: 'Al Noor School', city: 'Erbil' }])

    // Classes: Enter adds as the button does; "next" waits for the first class.
    assert.equal(await page.getByTestId('setup-next').getAttribute('aria-disabled'), 'true')
    await page.getByTestId('class-name').fill(' 5th grade A ')
    await page.getByTestId('class-name').press('Enter')
    await page.getByTestId('setup-class').filter({ hasText: '5th grade A' }).waitFor()
    await page.getByTestId('class-name').fill('6th grade B')
    await page.getByTestId('add-class').click()
    await page.getByTestId('setup-class').filter({ hasText: '6th grade B' }).waitFor()
    assert.deepEqual(await sent('POST', /^\/orgs\/[^/]+\/classes$/), [{ name: '5th grade A' }, { name: '6th grade B' }])
    await shot(page, 'setup-2-classes-en')
    const [fifth] = await api(owner).call('GET', `/orgs/${orgId}/classes`)
    assert.equal(fifth.name, '5th grade A')
    await page.getByTestId('setup-next').click()

    // Teachers: a link for the class; the teacher joins by it.
    await waitFor(async () => (await title.textContent()) === t('setupTeachersTitle'), 'the teachers step')
    await page.getByTestId(`link-teacher:${fifth.id}`).click()
    const teacherCard = page.getByTestId(`link-teacher:${fifth.id}-card`)
    await teacherCard.waitFor()
    assert.match((await teacherCard.textContent()) ?? '', new RegExp(`${t('teacherLink')} · 5th grade A`))
    await shot(page, 'setup-3-teachers-en')
    await api(teacher).orgJoin(tokenOf((await teacherCard.getAttribute('data-link'))!))

    // A reload half-way resumes at the same step of the same school.
    await page.reload()
    await waitFor(async () => (await title.textContent()) === t('setupTeachersTitle'), 'the teachers step after the reload')
    assert.equal(await progress.getAttribute('aria-valuenow'), '3')
    await page.getByTestId('setup-next').click()

    // Pupils: the class's link, and two pupils join.
    await waitFor(async () => (await title.textContent()) === t('setupPupilsTitle'), 'the pupils step')
    await page.getByTestId(`link-student:${fifth.id}`).click()
    const pupilsLink = (await page.getByTestId(`link-student:${fifth.id}-card`).getAttribute('data-link'))!
    for (const pupil of [sara, omar]) await api(pupil).orgJoin(tokenOf(pupilsLink))
    await page.getByTestId('setup-next').click()

    // Parents: each pupil with their count and a link of their own; Sara's parent joins in the page.
    await waitFor(async () => (await title.textContent()) === t('setupParentsTitle'), 'the parents step')
    const saraRow = page.getByTestId(`pupil-${sara.userId}`)
    await saraRow.waitFor()
    assert.match((await saraRow.textContent()) ?? '', /Sara Ahmed · Parents: 0/)
    await page.getByTestId(`link-parent:${sara.userId}`).click()
    const parentLink = (await page.getByTestId(`link-parent:${sara.userId}-card`).getAttribute('data-link'))!
    await shot(page, 'setup-5-parents-en')
    await joinInPage(parentLink, parent, async () =>
      (await api(owner).call('GET', `/classes/${fifth.id}/students`)).some((p: { parents: number }) => p.parents === 1),
    )

    // The summary: what is there, and the one pupil still without a parent.
    await page.getByTestId('setup-next').click()
    const summary = page.getByTestId('setup-summary')
    await summary.waitFor()
    const lines = await summary.locator('[data-good]').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('data-good')]))
    assert.deepEqual(lines, [
      ['✅ Classes: 2', 'true'],
      ['✅ Teachers: 1', 'true'],
      ['✅ Pupils: 2', 'true'],
      ['✅ Parents: 1', 'true'],
      ['⏳ Pupils without a parent: 1', 'false'],
    ])
    await shot(page, 'setup-6-done-en')
    await page.getByTestId('setup-open-school').click()
    await waitFor(() => new URL(page.url()).pathname === `/org/${orgId}`, 'the space page')
    assert.deepEqual(problems, [])
    await context.close()

    // The same steps in Arabic.
    const ar = await open(`/school-setup?org=${orgId}&step=parents`, owner, 'ar')
    await ar.page.getByTestId(`pupil-${sara.userId}`).waitFor()
    await shot(ar.page, 'setup-5-parents-ar')
    await ar.page.getByTestId('setup-jump-done').click()
    await ar.page.getByTestId('setup-summary').waitFor()
    await shot(ar.page, 'setup-6-done-ar')
    await ar.page.goto(`${site.origin}/school-setup`)
    await ar.page.getByTestId('school-name').waitFor()
    await shot(ar.page, 'setup-1-school-ar')
    assert.deepEqual(ar.problems, [])
    await ar.context.close()
  })

  describe('a class at work', () => {
    let teacher: Person, sara: Person, omar: Person, parent: Person
    let orgId = ''
    let classId = ''
    let chatId = ''
    let parentsChatId = ''
    const classPath = () => `/class/${orgId}/${classId}`

    before(async () => {
      const owner = await h.user('Head Teacher')
      teacher = await h.user('Layla Hassan')
      sara = await h.user('Sara Ahmed')
      omar = await h.user('Omar Khalid')
      parent = await h.user('Sam Ahmed')
      orgId = (await api(owner).call('POST', '/orgs', { kind: 'school', name: 'Dar Al Ilm', city: 'Duhok' })).id
      classId = (await api(owner).call('POST', `/orgs/${orgId}/classes`, { name: '5th grade A' })).id
      const link = async (body: Record<string, unknown>) => tokenOf((await api(owner).call('POST', `/orgs/${orgId}/invites`, body)).link)
      await api(teacher).orgJoin(await link({ role: 'teacher', classId }))
      const pupils = await link({ role: 'student', classId })
      for (const pupil of [sara, omar]) await api(pupil).orgJoin(pupils)
      await api(parent).orgJoin(await link({ role: 'parent', studentId: sara.userId }))
      const cls = (await api(owner).call('GET', `/orgs/${orgId}/classes`)).find((c: { id: string }) => c.id === classId)
      chatId = cls.chatId
      parentsChatId = cls.parentsChatId
    })

    test('homework posted by the teacher, marked done by a pupil, its card in the class chat', async () => {
      const t = boundT('en')
      const staff = await open(classPath(), teacher)
      await staff.page.getByTestId('homework').getByText(t('noHomework')).waitFor()
      await staff.page.getByTestId('new-homework').click()
      assert.equal(await staff.page.getByTestId('hw-create').getAttribute('aria-disabled'), 'true', 'no homework without a title')
      await staff.page.getByTestId('hw-title').fill('Read pages 10-12')
      await staff.page.getByTestId('due-3').click()
      await h.clearLog()
      const before = Date.now()
      await staff.page.getByTestId('hw-create').click()
      const card = staff.page.locator('[data-testid^="homework-"]').filter({ hasText: 'Read pages 10-12' })
      await card.waitFor()
      const [body] = await sent('POST', /^\/classes\/[^/]+\/homework$/)
      assert.deepEqual(Object.keys(body).sort(), ['dueAt', 'title'], 'empty details are left out')
      const due = Date.parse(body.dueAt) - before
      assert.ok(due >= 3 * 86_400_000 && due < 3 * 86_400_000 + 60_000, `due in 3 days, not ${due} ms`)
      assert.equal(await card.getByTestId('done-count').textContent(), '0 of 2 done')
      assert.equal(await staff.page.getByTestId('homework-done').count(), 0, 'staff have no done toggle')
      await shot(staff.page, 'class-staff-en')

      // The pupil marks it done; the teacher's count follows on the next read.
      const pupil = await open(classPath(), sara)
      const toggle = pupil.page.getByTestId('homework-done')
      await toggle.waitFor()
      assert.equal(await toggle.textContent(), t('markDone'))
      assert.equal(await pupil.page.getByTestId('take-attendance').count(), 0, 'pupils take no attendance')
      assert.equal(await pupil.page.getByTestId('new-results').count(), 0)
      await toggle.click()
      await waitFor(async () => (await toggle.textContent()) === t('doneMark'), 'the homework marked done')
      await shot(pupil.page, 'class-pupil-en')
      await staff.page.reload()
      await waitFor(async () => (await card.getByTestId('done-count').textContent()) === '1 of 2 done', 'the done count')

      // In the class chat the homework is a card, its title drawn once.
      await pupil.page.getByTestId('open-class-chat').click()
      const hwCard = pupil.page.getByTestId('homework-card')
      await hwCard.waitFor()
      assert.match((await hwCard.textContent()) ?? '', /Homework.*Read pages 10-12.*Due/s)
      const hwRow = pupil.page.locator('[data-testid^="row-"]').filter({ has: hwCard })
      assert.equal(await hwRow.getByText('Read pages 10-12').count(), 1, 'the title is drawn once')
      assert.equal(new URL(pupil.page.url()).pathname, `/chat/${chatId}`)
      await shot(pupil.page, 'chat-homework-card-en')
      assert.deepEqual([...staff.problems, ...pupil.problems], [])
      await staff.context.close()
      await pupil.context.close()
    })

    test('attendance taken for the Iraq day and saved with only the pupils that have a status', async () => {
      const t = boundT('en')
      const { context, page, problems } = await open(classPath(), teacher)
      await h.clearLog()
      await page.getByTestId('take-attendance').click()
      const sheet = page.getByTestId('attendance-sheet')
      await sheet.waitFor()
      await page.getByTestId(`attendance-${omar.userId}`).getByTestId('status-absent').click()
      await shot(page, 'class-attendance-en')
      const [read] = (await h.log()).filter((r) => r.method === 'GET' && r.path.includes('/attendance'))
      // The day is asked when the sheet opens: the date in Iraq then (the check allows for a midnight between).
      const day = new URL(read!.path, h.origin).searchParams.get('day')
      assert.ok([attendanceDay(Date.now()), attendanceDay(Date.now() - 120_000)].includes(day!), `asked for ${day}`)
      await page.getByTestId('save-attendance').click()
      await page.getByTestId('class-banner').getByText(t('saved')).waitFor()
      assert.equal(await sheet.count(), 0, 'the sheet closes once saved')
      assert.deepEqual(await sent('POST', /\/attendance$/), [{ day, marks: [{ studentId: omar.userId, status: 'absent' }] }])
      const stored = await api(teacher).call('GET', `/classes/${classId}/attendance?day=${day!}`)
      assert.deepEqual(
        stored.students.map((s: { id: string; status: string | null }) => [s.id, s.status]),
        [
          [sara.userId, null],
          [omar.userId, 'absent'],
        ],
      )
      assert.deepEqual(problems, [])
      await context.close()
    })

    test('results pasted in with a note beside a score, and read by a parent without other pupils', async () => {
      const t = boundT('en')
      const staff = await open(classPath(), teacher)
      const { page } = staff
      await page.getByTestId('new-results').click()
      await page.getByTestId('results-title').fill('Quiz 1')
      await page.getByTestId('results-paste').fill('Sara Ahmed\t9;sick\nomar, absent, flu\nZed,3\nSara,11')
      const apply = page.getByTestId('paste-apply')
      const applies = (want: boolean, what: string) =>
        waitFor(async () => ((await apply.getAttribute('aria-disabled')) === 'true') !== want, what)
      await applies(true, 'paste applies with the full mark 100')
      for (const max of ['-', '0']) {
        await page.getByTestId('results-max').fill(max)
        await applies(false, `no paste with the full mark ${max}`)
      }
      await page.getByTestId('results-max').fill('١٠')
      await applies(true, 'paste applies with the full mark ١٠')
      await apply.click()
      assert.equal(await page.getByTestId('paste-report').textContent(), '2 filled, 1 not matched, 1 above the full mark')
      assert.equal(await page.getByTestId('results-paste').inputValue(), 'Zed,3\nSara,11')
      assert.equal(await page.getByTestId(`cell-${sara.userId}`).inputValue(), '9 · sick')
      assert.equal(await page.getByTestId(`cell-${omar.userId}`).inputValue(), 'absent flu')
      await shot(page, 'class-results-editor-en')

      // A typed mark above the full mark is refused before anything is sent.
      await h.clearLog()
      await page.getByTestId(`cell-${omar.userId}`).fill('11')
      await page.getByTestId('results-save').click()
      await page.getByTestId('results-banner').getByText(t('resultsTooHigh')).waitFor()
      await page.getByTestId(`cell-${omar.userId}`).fill('absent flu')
      await page.getByTestId('results-save').click()
      await page.getByTestId('results-editor').waitFor({ state: 'detached' })
      assert.deepEqual(await sent('POST', /\/results$/), [
        {
          title: 'Quiz 1',
          maxScore: 10,
          marks: [
            { studentId: sara.userId, score: 9, note: 'sick' },
            { studentId: omar.userId, score: null, note: 'absent flu' },
          ],
        },
      ])

      // Staff open the card and see every pupil; editing keeps the note beside the score.
      const card = page.locator('[data-testid^="assessment-"]').filter({ hasText: 'Quiz 1' })
      await card.getByTestId('assessment-head').click()
      assert.match((await card.getByTestId(`mark-${sara.userId}`).textContent()) ?? '', /\u2068Sara Ahmed\u20699 out of 10 · sick/)
      assert.match((await card.getByTestId(`mark-${omar.userId}`).textContent()) ?? '', /\u2068Omar Khalid\u2069absent flu/)
      await shot(page, 'class-results-staff-en')
      await h.clearLog()
      await card.getByTestId('results-edit').click()
      assert.equal(await page.getByTestId(`cell-${sara.userId}`).inputValue(), '9 · sick')
      await page.getByTestId('results-save').click()
      await page.getByTestId('results-editor').waitFor({ state: 'detached' })
      const [edited] = await sent('PUT', /\/results\/[^/]+$/)
      assert.deepEqual(edited.marks[0], { studentId: sara.userId, score: 9, note: 'sick' })

      // The parent comes from the results card in the parents' channel and sees Sara's mark only.
      const home = await open(`/chat/${parentsChatId}`, parent)
      await home.page.getByTestId('results-card').getByTestId('results-open').click()
      const parentCard = home.page.locator('[data-testid^="assessment-"]').filter({ hasText: 'Quiz 1' })
      await parentCard.getByTestId(`mark-${sara.userId}`).waitFor()
      assert.equal(new URL(home.page.url()).pathname, classPath())
      assert.match((await parentCard.textContent()) ?? '', /\u2068Sara Ahmed\u20699 out of 10 · sick/)
      assert.equal(await home.page.getByText('Omar Khalid').count(), 0, "another pupil's name is never shown")
      assert.equal(await home.page.getByText('absent flu').count(), 0)
      assert.equal(await home.page.getByTestId('results-edit').count(), 0)
      await shot(home.page, 'class-results-parent-en')

      // The pupil's own view carries no names.
      const own = await open(classPath(), omar)
      const ownCard = own.page.locator('[data-testid^="assessment-"]').filter({ hasText: 'Quiz 1' })
      await ownCard.getByTestId(`mark-${omar.userId}`).waitFor()
      assert.equal(await ownCard.getByTestId(`mark-${omar.userId}`).textContent(), 'absent flu')
      assert.equal(await own.page.getByText('Sara Ahmed').count(), 0)
      assert.deepEqual([...staff.problems, ...home.problems, ...own.problems], [])
      for (const o of [staff, home, own]) await o.context.close()
    })

    test("exam mode for three hours: the box on the class screen, and the pupils' chat refused", async () => {
      const t = boundT('en')
      const { context, page, problems } = await open(classPath(), teacher)
      await page.getByTestId('exam-read-only').waitFor()
      assert.equal(await page.getByTestId('exam-box').count(), 0)
      await h.clearLog()
      await page.getByTestId('exam-read-only').click()
      const box = page.getByTestId('exam-box')
      await box.waitFor()
      const [body] = await sent('POST', /\/exams$/)
      assert.deepEqual(Object.keys(body).sort(), ['classId', 'endsAt', 'mode', 'startsAt'])
      assert.equal(body.classId, classId)
      assert.equal(body.mode, 'read_only')
      assert.equal(Date.parse(body.endsAt) - Date.parse(body.startsAt), 3 * 3600 * 1000)
      const ends = new Date(body.endsAt)
      const hhmm = `${String(ends.getHours()).padStart(2, '0')}:${String(ends.getMinutes()).padStart(2, '0')}`
      assert.equal(await box.textContent(), `📝 ${t('examActive')} · ${t('examEnds', { t: hhmm })}`)
      await assert.rejects(api(sara).send(chatId, 'hello', 'exam-1'), /exam_read_only/)
      assert.deepEqual(problems, [])
      await context.close()
    })

    test('the class screen and the cards in Arabic', async () => {
      const staff = await open(classPath(), teacher, 'ar')
      await staff.page.locator('[data-testid^="assessment-"]').first().waitFor()
      await staff.page.getByTestId('take-attendance').click()
      await staff.page.getByTestId('attendance-sheet').waitFor()
      await staff.page.getByTestId('new-results').click()
      await shot(staff.page, 'class-staff-ar')
      const home = await open(`/chat/${parentsChatId}`, parent, 'ar')
      await home.page.getByTestId('results-card').waitFor()
      await shot(home.page, 'chat-results-card-ar')
      const pupil = await open(`/chat/${chatId}`, sara, 'ar')
      await pupil.page.getByTestId('homework-card').waitFor()
      await shot(pupil.page, 'chat-homework-card-ar')
      await pupil.page.goto(`${site.origin}${classPath()}`)
      await pupil.page.getByTestId('homework-done').waitFor()
      await shot(pupil.page, 'class-pupil-ar')
      assert.deepEqual([...staff.problems, ...home.problems, ...pupil.problems], [])
      for (const o of [staff, home, pupil]) await o.context.close()
    })
  })
})
