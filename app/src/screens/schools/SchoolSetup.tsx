// Setting up a school in six steps: the school, its classes, then the join links of its teachers,
// pupils and parents, and a summary. The step and the school sit in the route's parameters, so a
// reload or a later visit resumes where the set-up was left. The set-up's model holds its state and
// actions; each step draws one part of it.
import { ScrollView, View } from 'react-native'
import { SCHOOL_SETUP_STEPS, stepNumber, type SchoolSetupStep } from '@/features/schools/setup-model'
import { useSchoolSetup } from '@/features/schools/use-school-setup'
import { Banner, Header, IconBtn, s } from '@/platform/ui'
import {
  ClassLinksStep,
  ClassesStep,
  ParentsStep,
  SchoolStep,
  SetupProgress,
  SetupSummary,
  StepButtons,
  StepTitle,
} from './SchoolSetupSteps'

export interface SchoolSetupProps {
  /** The school being set up; none before the first step made it. */
  orgId?: string
  /** Where to resume; only one of the set-up's steps. */
  step?: SchoolSetupStep
}

export default function SchoolSetup({ orgId: givenOrg, step: givenStep }: SchoolSetupProps) {
  const m = useSchoolSetup(givenOrg, givenStep)
  const { t, step } = m
  const n = stepNumber(step)
  return (
    <View style={s.screen} testID="school-setup" {...({ dataSet: { step } } as object)}>
      <Header
        title={t('schoolSetup')}
        sub={t('setupStep', { n, m: SCHOOL_SETUP_STEPS.length })}
        left={<IconBtn label={t('back')} onPress={m.back} testID="back" />}
      />
      <SetupProgress n={n} />
      <ScrollView contentContainerStyle={{ paddingBottom: 32 }}>
        <StepTitle m={m} />
        <Banner kind="error" text={m.banner} testID="setup-banner" />
        {step === 'school' ? <SchoolStep m={m} /> : null}
        {step === 'classes' ? <ClassesStep m={m} /> : null}
        {step === 'teachers' || step === 'pupils' ? <ClassLinksStep m={m} role={step === 'teachers' ? 'teacher' : 'student'} /> : null}
        {step === 'parents' ? <ParentsStep m={m} /> : null}
        {step === 'done' ? <SetupSummary m={m} /> : null}
        {step !== 'school' ? <StepButtons m={m} /> : null}
      </ScrollView>
    </View>
  )
}
