// The school set-up's model: the school being set up and the step shown (both also in the route's
// parameters, so a reload resumes), what the step reads from the server, the forms, the links made
// on this screen, and the actions that create the school, add a class and move between steps.
import { useRouter } from 'expo-router'
import { useEffect, useRef, useState } from 'react'
import { useBack } from '@/shared/routing/navigation'
import { to } from '@/shared/routing/routes'
import { useActions, useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { errorKey } from '@/shared/texts'
import { NO_SETUP_DATA, initialStep, loadSetupStep, schoolBody, type SchoolForm, type SchoolSetupStep, type SetupData } from './setup-model'

export function useSchoolSetup(givenOrg: string | undefined, givenStep: SchoolSetupStep | undefined) {
  const t = useT()
  const { refreshChats } = useActions()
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
        void refreshChats()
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
  const makeLink = (body: Parameters<typeof schools.makeLink>[1]) => schools.makeLink(orgId!, body)
  const openSchool = () => router.replace(to.org(orgId!))

  return {
    t,
    back,
    step,
    data,
    banner,
    setBanner,
    busy,
    form,
    setForm,
    className,
    setClassName,
    links,
    keepLink,
    makeLink,
    go,
    createSchool,
    addClass,
    openSchool,
  }
}

export type SchoolSetupModel = ReturnType<typeof useSchoolSetup>
