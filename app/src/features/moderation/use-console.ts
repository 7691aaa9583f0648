// The moderation console's data and actions: the seven lists (read when the console opens and after
// every action that succeeded; a list that fails to read keeps what it had), the queue's selection
// and keyboard, the user search, and the banner. Nothing outlives the screen.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import type {
  AdminAppeal,
  AdminReport,
  AdminStats,
  AuditEntry,
  FoundUser,
  NameFlag,
  PendingChannel,
  PendingSpace,
} from '@/platform/api/contract/moderation'
import type { ModerationResource } from '@/platform/api/resources/moderation'
import { errorKey } from '@/shared/texts'
import type { Translate } from '@/platform/ui'
import { isTypingTarget, queueItems, type KeyPress, type QueueCommand } from './queue'
import { initialQueue, reduceQueue, type QueueEvent, type QueueState, type QueueStep } from './queue-model'

export interface ConsoleLists {
  stats: Partial<AdminStats> | null
  reports: AdminReport[]
  appeals: AdminAppeal[]
  audit: AuditEntry[]
  spaces: PendingSpace[]
  channels: PendingChannel[]
  flags: NameFlag[]
}

const EMPTY: ConsoleLists = { stats: null, reports: [], appeals: [], audit: [], spaces: [], channels: [], flags: [] }

export interface ConsoleOptions {
  /** Whether the queue's tab is the one shown: keys act only there. */
  queueShown(): boolean
  /** Brings a queue item into view after the selection moved by key. */
  scrollTo(itemKey: string): void
}

export function useConsole(moderation: ModerationResource, t: Translate, options: ConsoleOptions) {
  const [lists, setLists] = useState<ConsoleLists>(EMPTY)
  const listsRef = useRef(EMPTY)
  const [queue, setQueue] = useState<QueueState>(initialQueue)
  const queueRef = useRef(initialQueue)
  const [banner, setBanner] = useState<string | null>(null)
  const [phone, setPhoneState] = useState('')
  const phoneRef = useRef('')
  const [found, setFound] = useState<FoundUser[]>([])
  // One action at a time: a second press while one runs is ignored.
  const busy = useRef(false)
  const alive = useRef(true)
  const generation = useRef(0)
  const optionsRef = useRef(options)
  optionsRef.current = options

  const dispatch = useCallback((event: QueueEvent): QueueStep => {
    const out = reduceQueue(queueRef.current, event)
    queueRef.current = out.state
    setQueue(out.state)
    return out
  }, [])

  const reload = useCallback(async () => {
    const mine = ++generation.current
    const [stats, reports, appeals, audit, spaces, channels, flags] = await Promise.allSettled([
      moderation.stats(),
      moderation.openReports(),
      moderation.openAppeals(),
      moderation.audit(),
      moderation.pendingSpaces(),
      moderation.pendingChannels(),
      moderation.nameFlags(),
    ])
    // Only the newest read is taken, and none once the console is gone.
    if (!alive.current || mine !== generation.current) return
    const old = listsRef.current
    const pick = <T>(r: PromiseSettledResult<T>, kept: T): T => (r.status === 'fulfilled' ? r.value : kept)
    const next: ConsoleLists = {
      stats: pick(stats, old.stats),
      reports: pick(reports, old.reports),
      appeals: pick(appeals, old.appeals),
      audit: pick(audit, old.audit),
      spaces: pick(spaces, old.spaces),
      channels: pick(channels, old.channels),
      flags: pick(flags, old.flags),
    }
    listsRef.current = next
    setLists(next)
    dispatch({ type: 'items', items: queueItems(next.appeals, next.reports) })
  }, [moderation, dispatch])

  const search = useCallback(async () => {
    const typed = phoneRef.current.trim()
    if (typed === '') {
      setFound([])
      return
    }
    try {
      const users = await moderation.findUsers(typed)
      if (alive.current && phoneRef.current.trim() === typed) setFound(users)
    } catch (err) {
      if (alive.current) setBanner(t(errorKey(err)))
    }
  }, [moderation, t])

  /**
   * Runs one console action. Success clears the banner and reads every list again (and the user
   * search, when its field holds a number); failure shows the error and changes nothing else.
   */
  const act = useCallback(
    async (run: () => Promise<unknown>): Promise<boolean> => {
      if (busy.current) return false
      busy.current = true
      try {
        try {
          await run()
        } catch (err) {
          if (alive.current) setBanner(t(errorKey(err)))
          return false
        }
        if (!alive.current) return true
        setBanner(null)
        await reload()
        if (phoneRef.current.trim() !== '') await search()
        return true
      } finally {
        busy.current = false
      }
    },
    [reload, search, t],
  )

  // A queue step's request runs as an action; the queue takes commands again once it settled and
  // the lists it changed were read again.
  const runStep = useCallback(
    (out: QueueStep) => {
      const run = out.run
      if (!run) return
      const request = run.request
      void act(() =>
        request.kind === 'decide'
          ? moderation.decideAppeal(request.appealId, request.body.decision)
          : moderation.resolveReport(request.reportId, request.body),
      ).finally(() => {
        if (alive.current) dispatch({ type: 'settled' })
      })
    },
    [act, dispatch, moderation],
  )

  useEffect(() => {
    alive.current = true
    void reload()
    const onKey = (e: KeyboardEvent) => {
      const press: KeyPress = { key: e.key, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, metaKey: e.metaKey, altKey: e.altKey }
      // Another action of the console is running: the queue takes no command meanwhile.
      if (busy.current && queueRef.current.running === null) return
      const out = dispatch({ type: 'key', press, typing: isTypingTarget(e.target), queueShown: optionsRef.current.queueShown() })
      if (!out.handled) return
      e.preventDefault()
      if (out.scrollTo) optionsRef.current.scrollTo(out.scrollTo)
      runStep(out)
    }
    document.addEventListener('keydown', onKey)
    return () => {
      alive.current = false
      document.removeEventListener('keydown', onKey)
    }
  }, [reload, dispatch, runStep])

  const setPhone = useCallback((text: string) => {
    phoneRef.current = text
    setPhoneState(text)
  }, [])

  return useMemo(
    () => ({
      lists,
      queue,
      banner,
      phone,
      found,
      setPhone,
      search,
      act,
      /** Something that changes nothing on the server (opening a document): only a failure shows. */
      open: async (run: () => Promise<unknown>) => {
        try {
          await run()
        } catch (err) {
          if (alive.current) setBanner(t(errorKey(err)))
        }
      },
      select: (key: string) => void dispatch({ type: 'select', key }),
      /** A card's button: selects the card and runs its command, unless an action runs. */
      press: (key: string, command: QueueCommand) => {
        if (busy.current) return
        runStep(dispatch({ type: 'button', key, command }))
      },
    }),
    [lists, queue, banner, phone, found, setPhone, search, act, dispatch, runStep, t],
  )
}

export type ConsoleState = ReturnType<typeof useConsole>
