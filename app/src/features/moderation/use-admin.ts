// The moderators' console screen's model: the console's lists, queue and banner (useConsole), and
// the requests its tabs make on a card, each run by the tab through the console's `act` (or `open`
// for a document) so that the lists are read again and a failure reaches the banner.
import { useMemo } from 'react'
import type { NameFlag } from '@/platform/api/contract/moderation'
import { useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { CONSOLE_NOTE, impersonationClose, limitUserBody } from './console-model'
import { useConsole, type ConsoleOptions } from './use-console'
import { useOpenDocument } from './use-documents'

type Decision = 'verified' | 'rejected'

export interface ConsoleActions {
  verifySpace(id: string, decision: Decision): Promise<unknown>
  verifyChannel(id: string, decision: Decision): Promise<unknown>
  resolveNameFlag(id: string, status: 'dismissed' | 'actioned'): Promise<unknown>
  /** Closes the chat of a name flagged as close to a verified channel's, then settles the flag. */
  closeImpostor(flag: NameFlag): Promise<void>
  liftLimit(limitId: string): Promise<unknown>
  unban(userId: string): Promise<unknown>
  limitUser(userId: string): Promise<unknown>
  ban(userId: string): Promise<unknown>
  /** Opens a sent document in the browser when it is safe to show, else downloads it. */
  openDocument(fileId: string): Promise<'link' | 'open' | 'download'>
}

export function useAdmin(options: ConsoleOptions) {
  const t = useT()
  const { moderation } = useResources()
  const c = useConsole(moderation, t, options)
  const openDocument = useOpenDocument(moderation)
  const actions = useMemo<ConsoleActions>(
    () => ({
      verifySpace: (id, decision) => moderation.verifySpace(id, decision),
      verifyChannel: (id, decision) => moderation.verifyChannel(id, decision),
      resolveNameFlag: (id, status) => moderation.resolveNameFlag(id, status),
      closeImpostor: async (flag) => {
        const plan = impersonationClose(flag)
        await moderation.closeChat(plan.chatId, plan.close.reason)
        await moderation.resolveNameFlag(flag.id, plan.then.status)
      },
      liftLimit: (limitId) => moderation.liftLimit(limitId),
      unban: (userId) => moderation.unban(userId),
      limitUser: (userId) => moderation.limitUser(userId, limitUserBody()),
      ban: (userId) => moderation.ban(userId, CONSOLE_NOTE),
      openDocument,
    }),
    [moderation, openDocument],
  )
  return { c, actions }
}
