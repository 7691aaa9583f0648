// The class screen's sections, each drawn from the class's model: the exam notice, the class's chats,
// the pupils' join link, homework with its form, parents' links, attendance and exam mode.
import { Pressable, Text, View } from 'react-native'
import { ATTENDANCE_STATUSES } from '@/features/schools/attendance'
import { DUE_CHOICES, canPostHomework, emptyHomeworkForm, examEndTime, homeworkDue } from '@/features/schools/class-model'
import type { ClassModel } from '@/features/schools/use-class'
import { isolate } from '@/shared/texts/bidi'
import { Button, C, Chip, FIXED, Field, s } from '@/platform/ui'
import { Card, LinkMaker, Section } from './parts'

export function ExamNotice({ m }: { m: ClassModel }) {
  const { t, exam } = m
  if (!exam) return null
  return (
    <View
      testID="exam-box"
      style={{ backgroundColor: FIXED.errorGround, marginHorizontal: 14, marginTop: 10, padding: 10, borderRadius: 10 }}
    >
      <Text style={{ color: C.danger, fontWeight: '700', textAlign: 'center' }}>
        {`📝 ${t(exam.key)} · ${t('examEnds', { t: examEndTime(exam.exam) })}`}
      </Text>
    </View>
  )
}

export function ClassChats({ m }: { m: ClassModel }) {
  const { t, cls } = m
  if (!cls || !(cls.chatId || cls.parentsChatId)) return null
  return (
    <Section>
      <View style={{ flexDirection: 'row', gap: 10 }}>
        {cls.chatId ? (
          <View style={{ flex: 1 }}>
            <Button title={`💬 ${t('openClass')}`} onPress={() => m.open(cls.chatId!)} testID="open-class-chat" />
          </View>
        ) : null}
        {cls.parentsChatId ? (
          <View style={{ flex: 1 }}>
            <Button
              kind="ghost"
              title={`👪 ${t('parentsChannel')}`}
              onPress={() => m.open(cls.parentsChatId!)}
              testID="open-parents-channel"
            />
          </View>
        ) : null}
      </View>
    </Section>
  )
}

export function ClassLink({ m }: { m: ClassModel }) {
  const { t, cls } = m
  if (!cls || !m.reader.staff) return null
  return (
    <Section>
      <LinkMaker
        label={`🔗 ${t('classLink')}`}
        caption={`${t('pupilsLink')} · ${isolate(cls.name)}`}
        make={m.makeClassLink}
        link={m.classLink}
        onMade={m.setClassLink}
        onError={m.showError}
        testID="class-link"
      />
    </Section>
  )
}

export function HomeworkList({ m }: { m: ClassModel }) {
  const { t, lang, reader } = m
  return (
    <Section title={t('homework')} testID="homework">
      {m.homework.length === 0 ? <Text style={s.muted}>{t('noHomework')}</Text> : null}
      {m.homework.map((hw) => {
        const due = homeworkDue(hw, m.now, lang)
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
                onPress={() => m.setDone(hw)}
                testID="homework-done"
              />
            ) : null}
          </Card>
        )
      })}
    </Section>
  )
}

export function NewHomework({ m }: { m: ClassModel }) {
  const { t, form, setForm } = m
  return (
    <Section>
      {form ? (
        <Card testID="homework-form">
          <Field label={t('hwTitle')} value={form.title} onChangeText={(title) => setForm((f) => f && { ...f, title })} testID="hw-title" />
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
              <Button title={t('create')} disabled={!canPostHomework(form)} onPress={m.postHomework} testID="hw-create" />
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
  )
}

export function ParentLinks({ m }: { m: ClassModel }) {
  const { t } = m
  return (
    <Section title={`👪 ${t('parentLinks')}`} testID="parent-links">
      <Text style={s.muted}>{t('parentLinkOneUse')}</Text>
      {m.pupils.map((p) => (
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
              <Pressable role="button" onPress={() => m.unlink(p.id, parent.id)} testID={`unlink-${parent.id}`}>
                <Text style={{ color: C.danger }}>{t('parentUnlink')}</Text>
              </Pressable>
            </View>
          ))}
          <LinkMaker
            label={`🔗 ${t('parentLinkFor', { name: isolate(p.displayName) })}`}
            caption={t('parentLinkFor', { name: isolate(p.displayName) })}
            make={() => m.makeParentLink(p.id)}
            link={m.parentLinks[p.id]}
            onMade={(link) => m.keepParentLink(p.id, link)}
            onError={m.showError}
            testID={`parent-link-${p.id}`}
          />
        </Card>
      ))}
    </Section>
  )
}

export function Attendance({ m }: { m: ClassModel }) {
  const { t, sheet, setSheet } = m
  return (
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
          <Button title={t('saveAttendance')} onPress={m.saveSheet} testID="save-attendance" />
        </Card>
      ) : (
        <Button kind="ghost" title={`✅ ${t('takeAttendance')}`} onPress={m.openSheet} testID="take-attendance" />
      )}
    </Section>
  )
}

export function ExamMode({ m }: { m: ClassModel }) {
  const { t } = m
  return (
    <Section title={t('examMode')}>
      <View style={{ flexDirection: 'row', gap: 10 }}>
        <View style={{ flex: 1 }}>
          <Button kind="ghost" title={t('examReadOnly')} onPress={() => m.startExam('read_only')} testID="exam-read-only" />
        </View>
        <View style={{ flex: 1 }}>
          <Button kind="ghost" title={t('examNoFiles')} onPress={() => m.startExam('no_files')} testID="exam-no-files" />
        </View>
      </View>
    </Section>
  )
}
