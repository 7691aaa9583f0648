// The school set-up's parts, each drawn from its model: the progress bar, the step's title, the form
// of each step, the summary and the buttons that move between steps.
import { Text, View } from 'react-native'
import {
  SCHOOL_SETUP_STEPS,
  SETUP_CITY_MAX,
  SETUP_CLASS_MAX,
  SETUP_NAME_MAX,
  STEP_TEXTS,
  canCreateSchool,
  canGoNext,
  doneLines,
  linkKey,
  nextStep,
  offersJumpToDone,
  previousStep,
} from '@/features/schools/setup-model'
import type { SchoolSetupModel } from '@/features/schools/use-school-setup'
import { Button, C, Field, s } from '@/platform/ui'
import { Card, LinkMaker, Section, TextLink } from './parts'

export function SetupProgress({ n }: { n: number }) {
  return (
    <View
      role="progressbar"
      aria-valuemin={1}
      aria-valuemax={SCHOOL_SETUP_STEPS.length}
      aria-valuenow={n}
      style={{ flexDirection: 'row', gap: 4, paddingHorizontal: 14, paddingTop: 10 }}
    >
      {SCHOOL_SETUP_STEPS.map((st, i) => (
        <View key={st} style={{ flex: 1, height: 5, borderRadius: 3, backgroundColor: i < n ? C.primary : C.line }} />
      ))}
    </View>
  )
}

export function StepTitle({ m }: { m: SchoolSetupModel }) {
  const { t } = m
  const texts = STEP_TEXTS[m.step]
  return (
    <Section>
      <Text role="heading" style={{ fontSize: 20, fontWeight: '700', color: C.text }} testID="step-title">
        {t(texts.title)}
      </Text>
      <Text style={[s.muted, { fontSize: 14 }]}>{t(texts.hint)}</Text>
    </Section>
  )
}

export function SchoolStep({ m }: { m: SchoolSetupModel }) {
  const { t, form, setForm } = m
  return (
    <Section>
      <Field
        label={t('spaceName')}
        value={form.name}
        maxLength={SETUP_NAME_MAX}
        onChangeText={(name) => setForm((f) => ({ ...f, name }))}
        testID="school-name"
      />
      <Field
        label={t('city')}
        value={form.city}
        maxLength={SETUP_CITY_MAX}
        onChangeText={(city) => setForm((f) => ({ ...f, city }))}
        testID="school-city"
      />
      <Button title={t('setupNext')} disabled={!canCreateSchool(form, m.busy)} onPress={m.createSchool} testID="setup-next" />
    </Section>
  )
}

export function ClassesStep({ m }: { m: SchoolSetupModel }) {
  const { t } = m
  return (
    <Section>
      {m.data.classes.map((c) => (
        <Text key={c.id} style={[s.row, { color: C.text, borderRadius: 10 }]} testID="setup-class">
          📘 {c.name}
        </Text>
      ))}
      <View style={{ flexDirection: 'row', gap: 8, alignItems: 'flex-start' }}>
        <View style={{ flex: 1 }}>
          <Field
            placeholder={t('setupClassPlaceholder')}
            value={m.className}
            maxLength={SETUP_CLASS_MAX}
            onChangeText={m.setClassName}
            onSubmitEditing={m.addClass}
            testID="class-name"
          />
        </View>
        <Button title={t('add')} disabled={m.className.trim() === ''} onPress={m.addClass} testID="add-class" />
      </View>
    </Section>
  )
}

/** The teachers' or the pupils' join link of each class. */
export function ClassLinksStep({ m, role }: { m: SchoolSetupModel; role: 'teacher' | 'student' }) {
  const { t } = m
  const label = role === 'teacher' ? t('teacherLink') : t('pupilsLink')
  return (
    <Section>
      {m.data.classes.map((c) => {
        const key = linkKey(role, c.id)
        return (
          <Card key={c.id} testID={`class-card-${c.id}`}>
            <Text style={[s.label, { marginBottom: 0 }]}>📘 {c.name}</Text>
            <LinkMaker
              label={`🔗 ${label}`}
              caption={`${label} · ${c.name}`}
              make={() => m.makeLink({ role, classId: c.id })}
              link={m.links[key]}
              onMade={m.keepLink(key)}
              onError={m.setBanner}
              testID={`link-${key}`}
            />
          </Card>
        )
      })}
    </Section>
  )
}

export function ParentsStep({ m }: { m: SchoolSetupModel }) {
  const { t } = m
  return (
    <Section>
      {m.data.classes.map((c) => {
        const pupils = m.data.pupils[c.id] ?? []
        return (
          <Card key={c.id} testID={`class-card-${c.id}`}>
            <Text style={[s.label, { marginBottom: 0 }]}>📘 {c.name}</Text>
            {pupils.length === 0 ? <Text style={s.muted}>{t('setupNoPupilsYet')}</Text> : null}
            {pupils.map((p) => {
              const key = linkKey('parent', p.id)
              return (
                <View key={p.id} style={{ gap: 6 }} testID={`pupil-${p.id}`}>
                  <Text style={{ color: C.text }}>
                    {p.displayName} · {t('parentsN', { n: p.parents })}
                  </Text>
                  <LinkMaker
                    label={`🔗 ${t('parentLinkFor', { name: p.displayName })}`}
                    caption={t('parentLinkFor', { name: p.displayName })}
                    make={() => m.makeLink({ role: 'parent', studentId: p.id })}
                    link={m.links[key]}
                    onMade={m.keepLink(key)}
                    onError={m.setBanner}
                    testID={`link-${key}`}
                  />
                </View>
              )
            })}
          </Card>
        )
      })}
    </Section>
  )
}

export function SetupSummary({ m }: { m: SchoolSetupModel }) {
  const { t } = m
  if (!m.data.status) return null
  return (
    <Section testID="setup-summary">
      {doneLines(m.data.status).map((line) => (
        <Text key={line.key} style={{ color: C.text, fontSize: 15 }} {...({ dataSet: { good: String(line.good) } } as object)}>
          {line.good ? '✅' : '⏳'} {t(line.key, { n: line.n })}
        </Text>
      ))}
    </Section>
  )
}

export function StepButtons({ m }: { m: SchoolSetupModel }) {
  const { t, step } = m
  const next = nextStep(step)
  const prev = previousStep(step)
  return (
    <Section>
      <View style={{ flexDirection: 'row', gap: 10 }}>
        {prev ? (
          <View style={{ flex: 1 }}>
            <Button kind="ghost" title={t('back')} onPress={() => m.go(prev)} testID="setup-back" />
          </View>
        ) : null}
        <View style={{ flex: 1 }}>
          {next ? (
            <Button
              title={t('setupNext')}
              disabled={!canGoNext(step, m.data.classes.length)}
              onPress={() => m.go(next)}
              testID="setup-next"
            />
          ) : (
            <Button title={t('setupOpenSchool')} onPress={m.openSchool} testID="setup-open-school" />
          )}
        </View>
      </View>
      {offersJumpToDone(step) ? <TextLink label={t('setupContinue')} onPress={() => m.go('done')} testID="setup-jump-done" /> : null}
    </Section>
  )
}
