// A class: its exam notice, its chats, homework (posted by staff, marked done by pupils), results,
// and for staff the pupils' join link, parents' links, attendance and exam mode. Every change is
// followed by reading the class again.
import { usePathname, useRouter } from 'expo-router'
import { useCallback, useEffect, useRef, useState } from 'react'
import { Pressable, ScrollView, Text, View } from 'react-native'
import type { AttendanceStatus, ClassStudent, Exam, ExamMode, Homework, SchoolClass } from '@/api/contract/schools'
import { ATTENDANCE_STATUSES, attendanceBody, attendanceDay } from '@/schools/attendance'
import {
  DUE_CHOICES,
  activeExam,
  canPostHomework,
  classReader,
  emptyHomeworkForm,
  examBody,
  examEndTime,
  homeworkBody,
  homeworkDue,
  type HomeworkForm,
} from '@/schools/class-model'
import { useApp } from '@/state/context'
import { useBack } from '@/routing/navigation'
import { useResources } from '@/state/resources'
import { openChat, to } from '@/routing/routes'
import { errorKey, tCount } from '@/texts'
import { Banner, Button, C, FIXED, Field, Header, IconBtn, s } from '@/ui'
import ClassResults from './ClassResults'
import { Card, Chip, LinkMaker, Section } from './parts'
import { isolate } from '@/texts/bidi'

export interface ClassProps {
  orgId: string
  classId: string
}

interface Sheet {
  day: string
  students: { id: string; displayName: string }[]
  statuses: Record<string, AttendanceStatus | null>
}

type Notice = { kind: 'info' | 'error'; text: string } | null

export default function Class({ orgId, classId }: ClassProps) {
  const app = useApp()
  const { t, lang } = app
  const { schools } = useResources()
  const router = useRouter()
  const path = usePathname()
  const back = useBack(to.org(orgId))
  const [cls, setCls] = useState<SchoolClass | null>(null)
  const [homework, setHomework] = useState<Homework[]>([])
  const [exams, setExams] = useState<Exam[]>([])
  const [pupils, setPupils] = useState<ClassStudent[]>([])
  const [notice, setNotice] = useState<Notice>(null)
  const [classLink, setClassLink] = useState<string | null>(null)
  const [parentLinks, setParentLinks] = useState<Record<string, string>>({})
  const [form, setForm] = useState<HomeworkForm | null>(null)
  const [sheet, setSheet] = useState<Sheet | null>(null)
  const alive = useRef(true)
  useEffect(
    () => () => {
      alive.current = false
    },
    [],
  )
  const fail = useCallback((err: unknown) => alive.current && setNotice({ kind: 'error', text: t(errorKey(err)) }), [t])

  const readPupils = useCallback(() => {
    // Only decorates the screen: a failure keeps what was there.
    schools.students(classId).then(
      (list) => alive.current && setPupils(list),
      () => {},
    )
  }, [schools, classId])

  const reload = useCallback(async () => {
    const [found] = await Promise.all([
      schools.classes(orgId).then(
        (list) => list.find((c) => c.id === classId) ?? null,
        (err: unknown) => {
          fail(err)
          return undefined
        },
      ),
      schools.homework(classId).then(
        (list) => alive.current && setHomework(list),
        () => {},
      ),
      schools.exams(orgId).then(
        (list) => alive.current && setExams(list),
        () => {},
      ),
    ])
    if (!alive.current || found === undefined) return
    setCls(found)
    if (classReader(found ?? undefined).staff) readPupils()
  }, [schools, orgId, classId, fail, readPupils])

  useEffect(() => {
    void reload()
  }, [reload])

  const reader = classReader(cls ?? undefined)
  const exam = activeExam(exams, classId)
  const now = Date.now()

  const setDone = (hw: Homework) => {
    // Its failure is not shown: the list read afterwards says how things stand.
    schools.setDone(classId, hw.messageId, !hw.doneByMe).then(
      () => reload(),
      () => reload(),
    )
  }

  const postHomework = () => {
    if (!form || !canPostHomework(form)) return
    schools.postHomework(classId, homeworkBody(form, Date.now())).then(() => {
      setForm(null)
      void reload()
    }, fail)
  }

  const unlink = (studentId: string, parentId: string) => {
    schools.unlinkParent(classId, studentId, parentId).then(readPupils, fail)
  }

  const openSheet = () => {
    // A sheet that cannot be read is not opened, and nothing is said.
    schools.attendance(classId, attendanceDay(Date.now())).then(
      (read) => {
        if (!alive.current) return
        setSheet({
          day: read.day,
          students: read.students,
          statuses: Object.fromEntries(read.students.map((p) => [p.id, p.status])),
        })
      },
      () => {},
    )
  }

  const saveSheet = () => {
    if (!sheet) return
    schools.saveAttendance(classId, attendanceBody(sheet.day, sheet.students, sheet.statuses)).then(() => {
      if (!alive.current) return
      setSheet(null)
      setNotice({ kind: 'info', text: t('saved') })
    }, fail)
  }

  const startExam = (mode: ExamMode) => {
    schools.startExam(orgId, examBody(classId, mode, Date.now())).then(() => reload(), fail)
  }

  return (
    <View style={s.screen} testID="class-screen">
      <Header
        title={isolate(cls?.name)}
        sub={cls ? tCount(lang, 'students', cls.students) : ''}
        left={<IconBtn label={t('back')} onPress={back} testID="back" />}
      />
      <Banner kind={notice?.kind} text={notice?.text} testID="class-banner" />
      <ScrollView contentContainerStyle={{ paddingBottom: 32 }}>
        {exam ? (
          <View
            testID="exam-box"
            style={{ backgroundColor: FIXED.errorGround, marginHorizontal: 14, marginTop: 10, padding: 10, borderRadius: 10 }}
          >
            <Text style={{ color: C.danger, fontWeight: '700', textAlign: 'center' }}>
              {`📝 ${t(exam.key)} · ${t('examEnds', { t: examEndTime(exam.exam) })}`}
            </Text>
          </View>
        ) : null}

        {cls && (cls.chatId || cls.parentsChatId) ? (
          <Section>
            <View style={{ flexDirection: 'row', gap: 10 }}>
              {cls.chatId ? (
                <View style={{ flex: 1 }}>
                  <Button title={`💬 ${t('openClass')}`} onPress={() => openChat(router, path, cls.chatId!)} testID="open-class-chat" />
                </View>
              ) : null}
              {cls.parentsChatId ? (
                <View style={{ flex: 1 }}>
                  <Button
                    kind="ghost"
                    title={`👪 ${t('parentsChannel')}`}
                    onPress={() => openChat(router, path, cls.parentsChatId!)}
                    testID="open-parents-channel"
                  />
                </View>
              ) : null}
            </View>
          </Section>
        ) : null}

        {cls && reader.staff ? (
          <Section>
            <LinkMaker
              label={`🔗 ${t('classLink')}`}
              caption={`${t('pupilsLink')} · ${isolate(cls.name)}`}
              make={() => schools.makeLink(orgId, { role: 'student', classId })}
              link={classLink}
              onMade={setClassLink}
              onError={(text) => setNotice({ kind: 'error', text })}
              testID="class-link"
            />
          </Section>
        ) : null}

        {cls ? (
          <Section title={t('homework')} testID="homework">
            {homework.length === 0 ? <Text style={s.muted}>{t('noHomework')}</Text> : null}
            {homework.map((hw) => {
              const due = homeworkDue(hw, now, lang)
              return (
                <Card key={hw.messageId} testID={`homework-${hw.messageId}`}>
                  <Text style={{ color: C.text, fontWeight: '700' }}>📚 {isolate(hw.title)}</Text>
                  {hw.details ? <Text style={{ color: C.text }}>{hw.details}</Text> : null}
                  <Text style={{ color: due.overdue ? C.danger : C.muted, fontSize: 13 }} testID="due-line">
                    {(due.overdue ? `${t('overdue')} · ` : '') + t('dueOn', { d: due.date })}
                  </Text>
                  {reader.staff ? (
                    <Text style={s.muted} testID="done-count">
                      {t('doneCount', { n: hw.doneCount, m: hw.students })}
                    </Text>
                  ) : null}
                  {reader.pupil ? (
                    <Button
                      kind={hw.doneByMe ? 'primary' : 'ghost'}
                      title={hw.doneByMe ? t('doneMark') : t('markDone')}
                      onPress={() => setDone(hw)}
                      testID="homework-done"
                    />
                  ) : null}
                </Card>
              )
            })}
          </Section>
        ) : null}

        {cls ? <ClassResults classId={classId} /> : null}

        {cls && reader.staff ? (
          <Section>
            {form ? (
              <Card testID="homework-form">
                <Field
                  label={t('hwTitle')}
                  value={form.title}
                  onChangeText={(title) => setForm((f) => f && { ...f, title })}
                  testID="hw-title"
                />
                <Field
                  label={t('hwDetails')}
                  value={form.details}
                  multiline
                  numberOfLines={3}
                  onChangeText={(details) => setForm((f) => f && { ...f, details })}
                  testID="hw-details"
                />
                <Text style={s.label}>{t('dueIn')}</Text>
                <View role="radiogroup" style={{ flexDirection: 'row', gap: 8, flexWrap: 'wrap' }}>
                  {DUE_CHOICES.map((c) => (
                    <Chip
                      key={c.days}
                      label={t(c.key)}
                      on={form.days === c.days}
                      onPress={() => setForm((f) => f && { ...f, days: c.days })}
                      testID={`due-${c.days}`}
                    />
                  ))}
                </View>
                <View style={{ flexDirection: 'row', gap: 10 }}>
                  <View style={{ flex: 1 }}>
                    <Button title={t('create')} disabled={!canPostHomework(form)} onPress={postHomework} testID="hw-create" />
                  </View>
                  <View style={{ flex: 1 }}>
                    <Button kind="ghost" title={t('cancel')} onPress={() => setForm(null)} />
                  </View>
                </View>
              </Card>
            ) : (
              <Button title={`＋ ${t('newHomework')}`} onPress={() => setForm(emptyHomeworkForm)} testID="new-homework" />
            )}
          </Section>
        ) : null}

        {cls && reader.staff && pupils.length > 0 ? (
          <Section title={`👪 ${t('parentLinks')}`} testID="parent-links">
            <Text style={s.muted}>{t('parentLinkOneUse')}</Text>
            {pupils.map((p) => (
              <Card key={p.id} testID={`parents-of-${p.id}`}>
                <View style={{ flexDirection: 'row', justifyContent: 'space-between', alignItems: 'center', gap: 8 }}>
                  <Text style={{ color: C.text, fontWeight: '600', flexShrink: 1 }}>{isolate(p.displayName)}</Text>
                  <Text style={{ color: p.parents > 0 ? C.primary : C.muted, fontSize: 13 }}>
                    {(p.parents > 0 ? '✅ ' : '') + t('parentsN', { n: p.parents })}
                  </Text>
                </View>
                {p.parentList.map((parent) => (
                  <View key={parent.id} style={{ flexDirection: 'row', justifyContent: 'space-between', alignItems: 'center' }}>
                    <Text style={{ color: C.text }}>👤 {isolate(parent.displayName)}</Text>
                    <Pressable role="button" onPress={() => unlink(p.id, parent.id)} testID={`unlink-${parent.id}`}>
                      <Text style={{ color: C.danger }}>{t('parentUnlink')}</Text>
                    </Pressable>
                  </View>
                ))}
                <LinkMaker
                  label={`🔗 ${t('parentLinkFor', { name: isolate(p.displayName) })}`}
                  caption={t('parentLinkFor', { name: isolate(p.displayName) })}
                  make={() => schools.makeLink(orgId, { role: 'parent', studentId: p.id })}
                  link={parentLinks[p.id]}
                  onMade={(link) => setParentLinks((l) => ({ ...l, [p.id]: link }))}
                  onError={(text) => setNotice({ kind: 'error', text })}
                  testID={`parent-link-${p.id}`}
                />
              </Card>
            ))}
          </Section>
        ) : null}

        {cls && reader.staff ? (
          <Section title={t('attendance')} testID="attendance">
            {sheet ? (
              <Card testID="attendance-sheet">
                {sheet.students.map((p) => (
                  <View key={p.id} style={{ gap: 6 }} testID={`attendance-${p.id}`}>
                    <Text style={{ color: C.text, fontWeight: '600' }}>{isolate(p.displayName)}</Text>
                    <View role="radiogroup" aria-label={p.displayName} style={{ flexDirection: 'row', gap: 6, flexWrap: 'wrap' }}>
                      {ATTENDANCE_STATUSES.map((status) => (
                        <Chip
                          key={status}
                          label={t(status)}
                          on={sheet.statuses[p.id] === status}
                          color={status === 'absent' ? C.danger : C.primary}
                          onPress={() => setSheet((sh) => sh && { ...sh, statuses: { ...sh.statuses, [p.id]: status } })}
                          testID={`status-${status}`}
                        />
                      ))}
                    </View>
                  </View>
                ))}
                <Button title={t('saveAttendance')} onPress={saveSheet} testID="save-attendance" />
              </Card>
            ) : (
              <Button kind="ghost" title={`✅ ${t('takeAttendance')}`} onPress={openSheet} testID="take-attendance" />
            )}
          </Section>
        ) : null}

        {cls && reader.staff ? (
          <Section title={t('examMode')}>
            <View style={{ flexDirection: 'row', gap: 10 }}>
              <View style={{ flex: 1 }}>
                <Button kind="ghost" title={t('examReadOnly')} onPress={() => startExam('read_only')} testID="exam-read-only" />
              </View>
              <View style={{ flex: 1 }}>
                <Button kind="ghost" title={t('examNoFiles')} onPress={() => startExam('no_files')} testID="exam-no-files" />
              </View>
            </View>
          </Section>
        ) : null}
      </ScrollView>
    </View>
  )
}
