// Setting up a school in six steps: the school, its classes, then the join links of its teachers,
// pupils and parents, and a summary. The step and the school sit in the route's parameters, so a
// reload or a later visit resumes where the set-up was left.
import { useRouter } from 'expo-router'
import { useEffect, useRef, useState } from 'react'
import { ScrollView, Text, View } from 'react-native'
import {
  NO_SETUP_DATA,
  SCHOOL_SETUP_STEPS,
  SETUP_CITY_MAX,
  SETUP_CLASS_MAX,
  SETUP_NAME_MAX,
  STEP_TEXTS,
  canCreateSchool,
  canGoNext,
  doneLines,
  initialStep,
  linkKey,
  loadSetupStep,
  nextStep,
  offersJumpToDone,
  previousStep,
  schoolBody,
  stepNumber,
  type SchoolForm,
  type SchoolSetupStep,
  type SetupData,
} from '@/schools/setup-model'
import { useApp } from '@/state/context'
import { useBack } from '@/routing/navigation'
import { useResources } from '@/state/resources'
import { to } from '@/routing/routes'
import { errorKey } from '@/texts'
import { Banner, Button, C, Field, Header, IconBtn, s } from '@/ui'
import { Card, LinkMaker, Section, TextLink } from './parts'

export interface SchoolSetupProps {
  /** The school being set up; none before the first step made it. */
  orgId?: string
  /** Where to resume; only one of the set-up's steps. */
  step?: SchoolSetupStep
}

export default function SchoolSetup({ orgId: givenOrg, step: givenStep }: SchoolSetupProps) {
  const app = useApp()
  const { t } = app
  const { schools } = useResources()
  const router = useRouter()
  const back = useBack('/spaces')
  const [orgId, setOrgId] = useState<string | null>(givenOrg || null)
  const [step, setStep] = useState<SchoolSetupStep>(() => initialStep(givenOrg, givenStep))
  const [data, setData] = useState<SetupData>(NO_SETUP_DATA)
  const [banner, setBanner] = useState<string | null>(null)
  const [busy, setBusy] = useState(false)
  const [form, setForm] = useState<SchoolForm>({ name: '', city: '' })
  const [className, setClassName] = useState('')
  // Links made on this screen, one per role and class or pupil, kept while the screen lives.
  const [links, setLinks] = useState<Record<string, string>>({})
  // Each read is numbered; an answer for a step (or school) already left is dropped.
  const generation = useRef(0)

  const read = (org: string | null, at: SchoolSetupStep) => {
    const mine = ++generation.current
    if (!org || at === 'school') return
    loadSetupStep(schools, org, at).then(
      (loaded) => {
        if (mine === generation.current) setData(loaded)
      },
      (err: unknown) => {
        if (mine === generation.current) setBanner(t(errorKey(err)))
      },
    )
  }

  useEffect(() => {
    setBanner(null)
    read(orgId, step)
    // `read` is this render's; it is wanted only when the step or the school changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [orgId, step])
  useEffect(
    () => () => {
      generation.current++
    },
    [],
  )

  const go = (next: SchoolSetupStep, org: string | null = orgId) => {
    setBanner(null)
    setStep(next)
    router.setParams({ org: org ?? undefined, step: next })
  }

  const createSchool = () => {
    setBusy(true)
    const body = schoolBody(form)
    schools.createSchool(body.name, body.city).then(
      (id) => {
        setBusy(false)
        setOrgId(id)
        void app.refreshChats()
        go('classes', id)
      },
      (err: unknown) => {
        setBusy(false)
        setBanner(t(errorKey(err)))
      },
    )
  }

  const addClass = () => {
    const name = className.trim()
    if (!orgId || !name) return
    schools.createClass(orgId, name).then(
      () => {
        setClassName('')
        read(orgId, step)
      },
      (err: unknown) => setBanner(t(errorKey(err))),
    )
  }

  const keepLink = (key: string) => (link: string) => setLinks((l) => ({ ...l, [key]: link }))
  const n = stepNumber(step)
  const texts = STEP_TEXTS[step]
  const next = nextStep(step)
  const prev = previousStep(step)

  return (
    <View style={s.screen} testID="school-setup" {...({ dataSet: { step } } as object)}>
      <Header
        title={t('schoolSetup')}
        sub={t('setupStep', { n, m: SCHOOL_SETUP_STEPS.length })}
        left={<IconBtn label={t('back')} onPress={back} testID="back" />}
      />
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
      <ScrollView contentContainerStyle={{ paddingBottom: 32 }}>
        <Section>
          <Text role="heading" style={{ fontSize: 20, fontWeight: '700', color: C.text }} testID="step-title">
            {t(texts.title)}
          </Text>
          <Text style={[s.muted, { fontSize: 14 }]}>{t(texts.hint)}</Text>
        </Section>
        <Banner kind="error" text={banner} testID="setup-banner" />

        {step === 'school' ? (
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
            <Button title={t('setupNext')} disabled={!canCreateSchool(form, busy)} onPress={createSchool} testID="setup-next" />
          </Section>
        ) : null}

        {step === 'classes' ? (
          <Section>
            {data.classes.map((c) => (
              <Text key={c.id} style={[s.row, { color: C.text, borderRadius: 10 }]} testID="setup-class">
                📘 {c.name}
              </Text>
            ))}
            <View style={{ flexDirection: 'row', gap: 8, alignItems: 'flex-start' }}>
              <View style={{ flex: 1 }}>
                <Field
                  placeholder={t('setupClassPlaceholder')}
                  value={className}
                  maxLength={SETUP_CLASS_MAX}
                  onChangeText={setClassName}
                  onSubmitEditing={addClass}
                  testID="class-name"
                />
              </View>
              <Button title={t('add')} disabled={className.trim() === ''} onPress={addClass} testID="add-class" />
            </View>
          </Section>
        ) : null}

        {step === 'teachers' || step === 'pupils' ? (
          <Section>
            {data.classes.map((c) => {
              const role = step === 'teachers' ? 'teacher' : 'student'
              const label = step === 'teachers' ? t('teacherLink') : t('pupilsLink')
              const key = linkKey(role, c.id)
              return (
                <Card key={c.id} testID={`class-card-${c.id}`}>
                  <Text style={[s.label, { marginBottom: 0 }]}>📘 {c.name}</Text>
                  <LinkMaker
                    label={`🔗 ${label}`}
                    caption={`${label} · ${c.name}`}
                    make={() => schools.makeLink(orgId!, { role, classId: c.id })}
                    link={links[key]}
                    onMade={keepLink(key)}
                    onError={setBanner}
                    testID={`link-${key}`}
                  />
                </Card>
              )
            })}
          </Section>
        ) : null}

        {step === 'parents' ? (
          <Section>
            {data.classes.map((c) => {
              const pupils = data.pupils[c.id] ?? []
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
                          make={() => schools.makeLink(orgId!, { role: 'parent', studentId: p.id })}
                          link={links[key]}
                          onMade={keepLink(key)}
                          onError={setBanner}
                          testID={`link-${key}`}
                        />
                      </View>
                    )
                  })}
                </Card>
              )
            })}
          </Section>
        ) : null}

        {step === 'done' && data.status ? (
          <Section testID="setup-summary">
            {doneLines(data.status).map((line) => (
              <Text key={line.key} style={{ color: C.text, fontSize: 15 }} {...({ dataSet: { good: String(line.good) } } as object)}>
                {line.good ? '✅' : '⏳'} {t(line.key, { n: line.n })}
              </Text>
            ))}
          </Section>
        ) : null}

        {step !== 'school' ? (
          <Section>
            <View style={{ flexDirection: 'row', gap: 10 }}>
              {prev ? (
                <View style={{ flex: 1 }}>
                  <Button kind="ghost" title={t('back')} onPress={() => go(prev)} testID="setup-back" />
                </View>
              ) : null}
              <View style={{ flex: 1 }}>
                {next ? (
                  <Button
                    title={t('setupNext')}
                    disabled={!canGoNext(step, data.classes.length)}
                    onPress={() => go(next)}
                    testID="setup-next"
                  />
                ) : (
                  <Button title={t('setupOpenSchool')} onPress={() => router.replace(to.org(orgId!))} testID="setup-open-school" />
                )}
              </View>
            </View>
            {offersJumpToDone(step) ? <TextLink label={t('setupContinue')} onPress={() => go('done')} testID="setup-jump-done" /> : null}
          </Section>
        ) : null}
      </ScrollView>
    </View>
  )
}
