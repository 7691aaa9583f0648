// The conversation's sheets: the chat menu, a message's actions, reporting and who has not seen a
// post. The sheets of outbox rows and forwarding are in OutboxSheets.
import { useChat } from '@/features/chat/ChatProvider'
import { chatMenu, messageActions, type ChatMenuEntry, type MessageAction } from '@/features/chat/menus'
import { Sheet, type SheetAction } from '@/platform/ui'
import { OutboxSheets, useForwardTargets } from './OutboxSheets'
import { NotSeenSheet } from './Seen'

const REASONS = [
  ['spam', 'reasonSpam'],
  ['scam', 'reasonScam'],
  ['abuse', 'reasonAbuse'],
  ['leak', 'reasonLeak'],
  ['child_safety', 'reasonChild'],
  ['other', 'reasonOther'],
] as const

const MENU_ICONS: Partial<Record<ChatMenuEntry, string>> = {
  unmute: '🔔 ',
  mute: '🔕 ',
  sendProduct: '🛍 ',
  sendInvoice: '🧾 ',
  requestVerify: '✔ ',
  waImport: '📥 ',
}

export function ChatSheets() {
  const { app, chat, chatId, userId, blocked, media, ui, actions, commerce } = useChat()
  const { t, mlsState } = app
  const targets = useForwardTargets()
  const open = ui.open
  if (!open) return null
  const close = () => ui.setOpen(null)
  if (open.sheet === 'menu') {
    const entries = chatMenu(chat, {
      now: Date.now(),
      shopCustomer: commerce.shopCustomer,
      hasProducts: commerce.products.length > 0,
      importAvailable: app.importedHistory !== null && app.importedHistory !== undefined ? true : mlsState === 'starting',
      blocked,
    })
    const label = (entry: ChatMenuEntry): string =>
      (MENU_ICONS[entry] ?? '') +
      t(
        (
          {
            members: 'membersTitle',
            unmute: 'unmuteChat',
            mute: 'muteChat',
            sendProduct: 'sendProduct',
            sendInvoice: 'sendInvoice',
            inviteLink: 'inviteLink',
            requestVerify: 'requestVerify',
            waImport: 'waImportTitle',
            leaveGroup: 'leaveGroup',
            block: 'block',
            unblock: 'unblock',
            reportUser: 'reportUser',
            reportChat: 'reportChat',
          } as const
        )[entry],
      )
    const list: SheetAction[] = entries.map((e) => ({
      id: `menu-${e}`,
      label: label(e),
      danger: e === 'leaveGroup' || e === 'block',
      onPress: () =>
        e === 'sendProduct' ? commerce.openSheet('product') : e === 'sendInvoice' ? commerce.openSheet('invoice') : actions.runMenu(e),
    }))
    return <Sheet visible onClose={close} cancelLabel={t('cancel')} actions={list} />
  }
  if (open.sheet === 'message') {
    const row = open.row
    const list = messageActions(row, chat, {
      userId,
      clipboard: typeof navigator !== 'undefined' && Boolean(navigator.clipboard),
      hasKeptMedia: media.has(row.id),
      hasForwardTarget: targets.length > 0,
    })
    const label: Record<MessageAction, string> = {
      copy: t('copy'),
      forward: `↪ ${t('forward')}`,
      edit: t('edit'),
      deleteForAll: t('deleteForAll'),
      report: t('report'),
    }
    return (
      <Sheet
        visible
        onClose={close}
        cancelLabel={t('cancel')}
        actions={list.map((a) => ({
          id: `msg-${a}`,
          label: label[a],
          danger: a === 'deleteForAll' || a === 'report',
          onPress: () => actions.runMessage(row, a),
        }))}
      />
    )
  }
  if (open.sheet === 'notSeen') return <NotSeenSheet chatId={chatId} seq={open.seq} onClose={close} />
  if (open.sheet === 'report') {
    const report = open
    return (
      <Sheet
        visible
        onClose={close}
        title={t('report')}
        note={report.kind === 'message' ? t('reportShares') : null}
        cancelLabel={t('cancel')}
        actions={REASONS.map(([reason, key]) => ({
          id: `reason-${reason}`,
          label: t(key),
          onPress: () => actions.report(report.kind, report.targetId, reason),
        }))}
      />
    )
  }
  return <OutboxSheets open={open} targets={targets} close={close} />
}
