// The class screen's model: the class with its homework, exams and pupils, the screen's notice, the
// links made on it, the homework form and the attendance sheet, and the user's actions. Every change
// is followed by reading the class again.
import { usePathname, useRouter } from 'expo-router'
import { useCallback, useEffect, useRef, useState } from 'react'
import type { AttendanceStatus, ClassStudent, Exam, ExamMode, Homework, SchoolClass } from '@/platform/api/contract/schools'
import { useBack } from '@/shared/routing/navigation'
import { openChat, to } from '@/shared/routing/routes'
import { usePreferences, useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { errorKey } from '@/shared/texts'
import { attendanceBody, attendanceDay } from './attendance'
import { activeExam, canPostHomework, classReader, examBody, homeworkBody, type HomeworkForm } from './class-model'

interface AttendanceSheetState {
  day: string
  students: { id: string; displayName: string }[]
  statuses: Record<string, AttendanceStatus | null>
}

type ClassNotice = { kind: 'info' | 'error'; text: string } | null

export function useClass(orgId: string, classId: string) {
  const t = useT()
  const lang = usePreferences((s) => s.lang)
  const { schools } = useResources()
  const router = useRouter()
  const path = usePathname()
  const back = useBack(to.org(orgId))
  const [cls, setCls] = useState<SchoolClass | null>(null)
  const [homework, setHomework] = useState<Homework[]>([])
  const [exams, setExams] = useState<Exam[]>([])
  const [pupils, setPupils] = useState<ClassStudent[]>([])
  const [notice, setNotice] = useState<ClassNotice>(null)
  const [classLink, setClassLink] = useState<string | null>(null)
  const [parentLinks, setParentLinks] = useState<Record<string, string>>({})
  const [form, setForm] = useState<HomeworkForm | null>(null)
  const [sheet, setSheet] = useState<AttendanceSheetState | null>(null)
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

  const showError = (text: string) => setNotice({ kind: 'error', text })
  const open = (chatId: string) => openChat(router, path, chatId)
  const makeClassLink = () => schools.makeLink(orgId, { role: 'student', classId })
  const makeParentLink = (studentId: string) => schools.makeLink(orgId, { role: 'parent', studentId })
  const keepParentLink = (studentId: string, link: string) => setParentLinks((l) => ({ ...l, [studentId]: link }))

  return {
    t,
    lang,
    back,
    cls,
    reader,
    exam,
    now,
    homework,
    pupils,
    notice,
    showError,
    classLink,
    setClassLink,
    makeClassLink,
    parentLinks,
    keepParentLink,
    makeParentLink,
    form,
    setForm,
    sheet,
    setSheet,
    open,
    setDone,
    postHomework,
    unlink,
    openSheet,
    saveSheet,
    startExam,
  }
}

export type ClassModel = ReturnType<typeof useClass>
