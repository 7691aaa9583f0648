// The conversation's imported block: the newest 300 imported lines of the chat, whether earlier ones
// exist, and loading the 300 before the first shown line. Read again whenever an import stored lines
// of the chat; an answer that a newer read has overtaken is dropped.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { useMls } from '@/state/hooks'
import { ImportedHistory, type ImportedLine } from '@/features/import/imported-history'

/** Lines shown at once; one more is read to know whether there are earlier ones. */
export const IMPORTED_PAGE = 300

export interface ImportedBlock {
  lines: readonly ImportedLine[]
  hasEarlier: boolean
}

/** The app state's store of imported lines while the MLS device runs, else null. */
export function useImportedHistory(): ImportedHistory | null {
  const importedHistory = useMls((s) => s.importedHistory)
  return importedHistory instanceof ImportedHistory ? importedHistory : null
}

/** A page of IMPORTED_PAGE + 1 lines: the newest IMPORTED_PAGE of them, and whether there was one more. */
export function blockOf(page: readonly ImportedLine[], before: readonly ImportedLine[] = []): ImportedBlock {
  const hasEarlier = page.length > IMPORTED_PAGE
  return { lines: [...(hasEarlier ? page.slice(page.length - IMPORTED_PAGE) : page), ...before], hasEarlier }
}

const EMPTY: ImportedBlock = { lines: [], hasEarlier: false }

export function useImportedLines(chatId: string): ImportedBlock & { loadEarlier(): void } {
  const history = useImportedHistory()
  const [block, setBlock] = useState<ImportedBlock>(EMPTY)
  const current = useRef(block)
  current.current = block
  const reads = useRef(0)

  const reload = useCallback(() => {
    const read = ++reads.current
    if (!history) {
      setBlock(EMPTY)
      return
    }
    history.page(chatId, IMPORTED_PAGE + 1).then(
      (page) => {
        if (read === reads.current) setBlock(blockOf(page))
      },
      () => {},
    )
  }, [history, chatId])

  useEffect(() => {
    reload()
    if (!history) return
    return history.subscribe((changed) => {
      if (changed === chatId) reload()
    })
  }, [history, chatId, reload])

  const loadEarlier = useCallback(() => {
    const shown = current.current
    const first = shown.lines[0]
    if (!history || !first || !shown.hasEarlier) return
    const read = ++reads.current
    history.page(chatId, IMPORTED_PAGE + 1, first.seq).then(
      (page) => {
        if (read === reads.current) setBlock(blockOf(page, shown.lines))
      },
      () => {},
    )
  }, [history, chatId])

  return useMemo(() => ({ ...block, loadEarlier }), [block, loadEarlier])
}
