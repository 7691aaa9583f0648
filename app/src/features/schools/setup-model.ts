// The school set-up screen's model. The step and the school live in the route's parameters, so a
// reload (or coming back later) resumes where the set-up was left; the screen only keeps what it
// has loaded and the links it made.
import type { ClassStudent, SchoolClass, SchoolSetupStatus } from '@/platform/api/contract/schools'
import type { SchoolsResource } from '@/platform/api/resources/schools'
import { SCHOOL_SETUP_STEPS, type SchoolSetupStep } from '@/shared/routing/routes'
import type { StringKey } from '@/shared/texts/keys'

export { SCHOOL_SETUP_STEPS, type SchoolSetupStep }

export const SETUP_NAME_MIN = 2
export const SETUP_NAME_MAX = 120
export const SETUP_CITY_MAX = 60
export const SETUP_CLASS_MAX = 80

export function isSetupStep(value: unknown): value is SchoolSetupStep {
  return typeof value === 'string' && (SCHOOL_SETUP_STEPS as readonly string[]).includes(value)
}

/** Where the screen opens: without a school at "school" whatever was asked; with one at the asked step, else "classes". */
export function initialStep(orgId: string | null | undefined, step: unknown): SchoolSetupStep {
  if (!orgId) return 'school'
  return isSetupStep(step) ? step : 'classes'
}

/** The step's position from 1 to 6. */
export function stepNumber(step: SchoolSetupStep): number {
  return SCHOOL_SETUP_STEPS.indexOf(step) + 1
}

export function nextStep(step: SchoolSetupStep): SchoolSetupStep | null {
  return SCHOOL_SETUP_STEPS[SCHOOL_SETUP_STEPS.indexOf(step) + 1] ?? null
}

/** The step before; none from "classes" (the school exists by then) or "school". */
export function previousStep(step: SchoolSetupStep): SchoolSetupStep | null {
  const i = SCHOOL_SETUP_STEPS.indexOf(step)
  return i >= 2 ? SCHOOL_SETUP_STEPS[i - 1]! : null
}

/** The muted link to the summary shows on the steps between the school and the summary. */
export function offersJumpToDone(step: SchoolSetupStep): boolean {
  return step !== 'school' && step !== 'done'
}

export const STEP_TEXTS: Readonly<Record<SchoolSetupStep, { title: StringKey; hint: StringKey }>> = {
  school: { title: 'setupSchoolTitle', hint: 'setupSchoolHint' },
  classes: { title: 'setupClassesTitle', hint: 'setupClassesHint' },
  teachers: { title: 'setupTeachersTitle', hint: 'setupTeachersHint' },
  pupils: { title: 'setupPupilsTitle', hint: 'setupPupilsHint' },
  parents: { title: 'setupParentsTitle', hint: 'setupParentsHint' },
  done: { title: 'setupDoneTitle', hint: 'setupDoneHint' },
}

/** What a step reads when it opens: classes on every step after "school"; pupils on "parents"; the status on "done". */
export function stepReads(step: SchoolSetupStep): { classes: boolean; pupils: boolean; status: boolean } {
  return { classes: step !== 'school', pupils: step === 'parents', status: step === 'done' }
}

export interface SchoolForm {
  name: string
  city: string
}

export function canCreateSchool(form: SchoolForm, busy: boolean): boolean {
  return !busy && [...form.name.trim()].length >= SETUP_NAME_MIN
}

/** The set-up trims what it sends. */
export function schoolBody(form: SchoolForm): { kind: 'school'; name: string; city: string } {
  return { kind: 'school', name: form.name.trim(), city: form.city.trim() }
}

/** Whether "next" is enabled on a step after "school": the classes step needs a class. */
export function canGoNext(step: SchoolSetupStep, classCount: number): boolean {
  return step !== 'classes' || classCount > 0
}

/** The summary's lines: each good (✅) or still to do (⏳). */
export function doneLines(s: SchoolSetupStatus): { key: StringKey; n: number; good: boolean }[] {
  return [
    { key: 'setupClassesN', n: s.classes, good: s.classes > 0 },
    { key: 'setupTeachersN', n: s.teachers, good: s.teachers > 0 },
    { key: 'setupPupilsN', n: s.students, good: s.students > 0 },
    { key: 'setupParentsN', n: s.parents, good: s.parents > 0 },
    { key: 'setupWithoutParentN', n: s.studentsWithoutParent, good: s.studentsWithoutParent === 0 },
  ]
}

/** The key of a link made on the screen: one per role and class, or per pupil. */
export function linkKey(role: 'teacher' | 'student' | 'parent', id: string): string {
  return `${role}:${id}`
}

/** What a step shows of the school: its classes, each class's pupils (on "parents") and the counts (on "done"). */
export interface SetupData {
  classes: SchoolClass[]
  pupils: Readonly<Record<string, ClassStudent[]>>
  status: SchoolSetupStatus | null
}

export const NO_SETUP_DATA: SetupData = { classes: [], pupils: {}, status: null }

/** Reads what a step shows; the pupils one class after the other, in the order of the list. */
export async function loadSetupStep(
  schools: Pick<SchoolsResource, 'classes' | 'students' | 'setupStatus'>,
  orgId: string,
  step: SchoolSetupStep,
): Promise<SetupData> {
  const reads = stepReads(step)
  if (!reads.classes) return NO_SETUP_DATA
  const classes = await schools.classes(orgId)
  const pupils: Record<string, ClassStudent[]> = {}
  if (reads.pupils) for (const c of classes) pupils[c.id] = await schools.students(c.id)
  const status = reads.status ? await schools.setupStatus(orgId) : null
  return { classes, pupils, status }
}
