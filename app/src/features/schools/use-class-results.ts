// The class results' model: the class's results (nothing to show until they load or when they fail),
// which cards are open, the editor of a new or changed assessment, the banner, and saving or deleting
// an assessment, after which the results are read again.
import { useState } from 'react'
import type { Assessment, ClassResults } from '@/platform/api/contract/schools'
import { useResource } from '@/platform/api/use-resource'
import { errorKey } from '@/shared/texts'
import { useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { saveRequest, type ResultsEditor } from './results-model'

export function useClassResults(classId: string) {
  const t = useT()
  const { schools } = useResources()
  const results = useResource(() => schools.results(classId), [schools, classId], null as ClassResults | null)
  const [open, setOpen] = useState<Record<string, boolean>>({})
  const [editor, setEditor] = useState<ResultsEditor | null>(null)
  const [banner, setBanner] = useState<string | null>(null)
  const data = results.failed ? null : results.data

  const toggle = (id: string) => setOpen((o) => ({ ...o, [id]: !o[id] }))

  const save = () => {
    if (!editor) return
    const request = saveRequest(editor)
    if (!request.ok) {
      if (request.reason === 'too_high') setBanner(t('resultsTooHigh'))
      return
    }
    schools.saveResults(classId, editor.id, request.body).then(
      () => {
        setEditor(null)
        setBanner(null)
        void results.reload()
      },
      (err: unknown) => setBanner(t(errorKey(err))),
    )
  }

  const remove = (a: Assessment) => {
    schools.deleteResults(classId, a.id).then(
      () => void results.reload(),
      (err: unknown) => setBanner(t(errorKey(err))),
    )
  }

  return { t, data, open, toggle, editor, setEditor, banner, save, remove }
}

export type ClassResultsModel = ReturnType<typeof useClassResults>
