// The conversation screen: header and menu, the message list (server messages or the MLS history,
// then the outbox), the sheets for messages and the chat, and the composer area.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { Pressable, Text, View } from 'react-native'
import { useRouter } from 'expo-router'
import type { ChatMember, ChatSummary, MessageAttachment, StickerRef } from '../../api/contract'
import { composerModeOf, failedRowOf, forwardText, isLegacySecret, setBlocked, setMuted, submitText, type Editing } from '../../chat/actions'
import type { PickedFile } from '../../chat/attachments'
import { atHandle } from '../../chat/links'
import { chatMenu, composerArea, forwardTargets, liveCallId, messageActions, mlsForwardTargets, type ChatMenuEntry, type MessageAction } from '../../chat/menus'
import { assembleRows, isImportedRow, legacySecretRow, mlsRows, sharedMessageRow, withDaySeparators, type ChatEntry, type ChatItem, type DayRow, type ListRow } from '../../chat/rows'
import { copyForForward } from '../../media'
import type { MediaRef } from '../../mls/payload'
import { isForeground } from '../../notifications/visibility'
import { mayMarkRead } from '../../notifications/reads'
import { newClientId } from '../../outbox/items'
import { useApp } from '../../state/context'
import { clearOpenChat, setOpenChat } from '../../state/push-state'
import { to } from '../../state/routes'
import { useBack } from '../../state/navigation'
import { errorKey, tCount, type StringKey } from '../../texts'
import { C, Header, IconBtn, Sheet, VerifiedMark, badgeText, bubbleInk, type SheetAction } from '../../ui'
import { Composer, type FileKind } from './Composer'
import { MessageList } from './MessageList'
import InvitePanel from '../invites/InvitePanel'
import { PendingFile } from './Attachment'
import { DayLine, MessageRow, VIRAL_FORWARDS, type RowEnv } from './Row'
import { useImportedLines } from '../../import/imported-lines-model'
import { ImportedRow } from '../import/ImportedRows'
import { NotSeenSheet, useAnnounceReads } from './Seen'

export interface ChatProps {
  chatId: string
  /** People a just-created group could not take in (their privacy settings): told once on opening. */
  skipped?: number
}

type Toast = { kind: 'info' | 'error'; text: string } | null
type Open =
  | { sheet: 'message'; row: ChatItem }
  | { sheet: 'failed'; row: ChatItem }
  | { sheet: 'uploading'; row: ChatItem }
  | { sheet: 'forward'; row: ChatItem }
  | { sheet: 'menu' }
  | { sheet: 'notSeen'; seq: number }
  | { sheet: 'report'; kind: 'message' | 'user' | 'chat'; targetId: string }
  | null

type EngineExtras = {
  status?(chatId: string): string | undefined
  migrate?(chatId: string): Promise<unknown>
  leave?(chatId: string): Promise<unknown>
}

const TOAST_MS = 3500
const REASONS = [
  ['spam', 'reasonSpam'],
  ['scam', 'reasonScam'],
  ['abuse', 'reasonAbuse'],
  ['leak', 'reasonLeak'],
  ['child_safety', 'reasonChild'],
  ['other', 'reasonOther'],
] as const

type Row = ListRow | DayRow
const isDay = (r: Row): r is DayRow => 'day' in r && !('imported' in r)

export default function Chat({ chatId, skipped = 0 }: ChatProps) {
  const app = useApp()
  const { api, t, lang, userId, chats, mls, mlsState, mlsVersion } = app
  const router = useRouter()
  const back = useBack('/')
  const me = userId ?? ''
  const chat: ChatSummary = useMemo(
    () =>
      chats.find((c) => c.id === chatId) ?? {
        id: chatId,
        kind: 'direct',
        title: '',
        mls: false,
        secret: false,
        role: 'member',
        unread: 0,
        notifyMutedUntil: null,
      },
    [chats, chatId],
  )
  const engine = mls as (typeof mls & EngineExtras) | null

  const [entries, setEntries] = useState<ChatEntry[]>([])
  const [engineStatus, setEngineStatus] = useState<string | null>(null)
  const [members, setMembers] = useState<ReadonlyMap<string, string>>(new Map())
  const [callId, setCallId] = useState<string | null>(null)
  const [blocked, setBlockedFlag] = useState(false)
  const [text, setText] = useState('')
  const [editing, setEditing] = useState<Editing | null>(null)
  const [open, setOpen] = useState<Open>(null)
  const [toast, setToast] = useState<Toast>(null)
  const [firstContactDismissed, setFirstContactDismissed] = useState(false)
  const [inviteOpen, setInviteOpen] = useState(false)
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null)

  const say = useCallback((kind: 'info' | 'error', value: string) => {
    if (toastTimer.current) clearTimeout(toastTimer.current)
    setToast({ kind, text: value })
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS)
  }, [])
  useEffect(() => () => void (toastTimer.current && clearTimeout(toastTimer.current)), [])
  useEffect(() => {
    if (skipped > 0) say('info', t('skippedInvite', { n: skipped }))
    // Told once per opening of the new group.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chatId, skipped])
  const showError = useCallback((key: StringKey) => say('error', t(key)), [say, t])
  const fail = useCallback((err: unknown) => say('error', t(errorKey(err))), [say, t])

  // The open chat of the page while the screen is shown.
  useEffect(() => {
    setOpenChat(chatId)
    return () => clearOpenChat(chatId)
  }, [chatId])

  // Everything of the previous chat is dropped when the chat changes.
  useEffect(() => {
    setEntries([])
    setEngineStatus(null)
    setCallId(null)
    setBlockedFlag(false)
    setEditing(null)
    setText('')
    setOpen(null)
    setFirstContactDismissed(false)
    setInviteOpen(false)
    setToast(null)
    void app.loadMessages(chatId).catch(() => {})
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chatId])

  // The MLS history and status, read again whenever the engine reports a change.
  useEffect(() => {
    if (!chat.mls || !engine) return
    let live = true
    engine.history(chatId).then(
      (list) => live && setEntries(list as ChatEntry[]),
      () => {},
    )
    setEngineStatus(engine.status?.(chatId) ?? null)
    return () => {
      live = false
    }
  }, [chat.mls, engine, chatId, mlsVersion])
  useEffect(() => {
    if (chat.mls && engine) void engine.sync(chatId).catch(() => {})
  }, [chat.mls, engine, chatId])
  // A legacy secret chat moves to MLS when an engine is here.
  useEffect(() => {
    if (!isLegacySecret(chat) || !engine?.migrate) return
    void engine
      .migrate(chatId)
      .then(() => app.refreshChats())
      .catch(() => {})
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chatId, engine, chat.secret, chat.mls])

  // Member names of group MLS chats, read again when the member count changes.
  useEffect(() => {
    if (!chat.mls || chat.kind === 'direct') return
    let live = true
    api.members(chatId).then(
      (list: ChatMember[]) => {
        if (!live) return
        const names = new Map<string, string>()
        for (const m of list) names.set(m.id, m.displayName || m.phone || '')
        setMembers(names)
      },
      () => {},
    )
    return () => {
      live = false
    }
  }, [api, chatId, chat.mls, chat.kind, chat.memberCount])

  useEffect(() => {
    if (chat.kind !== 'group') return
    let live = true
    api.groupCall(chatId).then(
      (answer) => {
        const id = (answer as { call?: { id?: unknown } } | null)?.call?.id
        if (live) setCallId(typeof id === 'string' ? id : null)
      },
      () => {},
    )
    return () => {
      live = false
    }
  }, [api, chatId, chat.kind])

  useEffect(() => {
    const peer = chat.kind === 'direct' ? chat.peer?.id : undefined
    if (!peer) return
    let live = true
    api.blocks().then(
      (list) => live && setBlockedFlag(list.some((b) => (b as { id?: string; userId?: string }).id === peer || (b as { userId?: string }).userId === peer)),
      () => {},
    )
    return () => {
      live = false
    }
  }, [api, chat.kind, chat.peer?.id])

  // ---- the rows ----
  const mlsPart = useMemo(() => {
    if (!chat.mls) return null
    return mlsRows(entries, {
      t,
      lang,
      userId: me,
      chatId,
      chatKind: chat.kind,
      chatTitle: chat.title,
      memberName: (id) => members.get(id),
    })
  }, [chat.mls, entries, t, lang, me, chatId, chat.kind, chat.title, members])
  const serverMessages = app.messages[chatId]
  // A legacy secret chat (also while its move to MLS runs, or after it failed) shows a lock for each
  // encrypted message: the desktop has no codec for them.
  const legacy = isLegacySecret(chat)
  const baseRows = useMemo(
    () => (mlsPart ? mlsPart.rows : (serverMessages ?? []).map(legacy ? legacySecretRow : sharedMessageRow)),
    [mlsPart, serverMessages, legacy],
  )
  const imported = useImportedLines(chatId)
  const rows = useMemo(
    () => assembleRows({ imported, chatKind: chat.kind, rows: baseRows, outbox: app.pending, chatId, userId: me }),
    [imported, baseRows, app.pending, chat.kind, chatId, me],
  )
  // Newest first: the list is drawn bottom up, so it opens at the newest rows without scrolling.
  const shown = useMemo(() => withDaySeparators(rows).reverse() as Row[], [rows])
  const chatRows = useMemo(() => rows.filter((r): r is ChatItem => !isImportedRow(r)), [rows])
  const reads = useAnnounceReads(chat, chatRows)
  const onSeen = useCallback((seq: number) => setOpen({ sheet: 'notSeen', seq }), [])
  const sealedIds = useMemo(() => new Set(mlsPart?.media.keys() ?? []), [mlsPart])

  // Marked read whenever the number of rows changes; channels only while the page is visible.
  const count = rows.length
  useEffect(() => {
    if (count === 0) return
    if (mayMarkRead(chat.kind, isForeground())) void app.markRead(chatId).catch(() => {})
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [count, chatId, chat.kind])
  useEffect(() => {
    if (chat.kind !== 'channel' || typeof document === 'undefined') return
    const onShow = () => {
      if (isForeground()) void app.markRead(chatId).catch(() => {})
    }
    document.addEventListener('visibilitychange', onShow)
    return () => document.removeEventListener('visibilitychange', onShow)
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chat.kind, chatId])

  const call = useMemo(
    () => (chat.kind === 'group' ? liveCallId(chatRows, callId) : null),
    [chat.kind, chatRows, callId],
  )

  // ---- actions ----
  const targets = useMemo(() => (chat.mls ? mlsForwardTargets(chats, chatId) : forwardTargets(chats, chatId)), [chat.mls, chats, chatId])
  const clipboard = typeof navigator !== 'undefined' && Boolean(navigator.clipboard)
  const onPress = useCallback((row: ChatItem) => {
    if (row.local === 'failed') setOpen({ sheet: 'failed', row })
    // A file on its way can be looked at and stopped while it uploads.
    else if (row.local === 'waiting' && row.attachment && row.clientId) setOpen({ sheet: 'uploading', row })
  }, [])
  const onLongPress = useCallback((row: ChatItem) => {
    if (!row.local && !row.deletedAt) setOpen({ sheet: 'message', row })
  }, [])
  const env: RowEnv = useMemo(
    () => ({ t, userId: me, chat, lang, progress: app.uploadProgress, sealed: sealedIds, onPress, onLongPress, counts: reads.counts, onSeen }),
    [t, me, chat, lang, app.uploadProgress, sealedIds, onPress, onLongPress, reads.counts, onSeen],
  )

  // The uploading sheet goes away once its file has been sent, dropped or has failed.
  const uploadingId = open?.sheet === 'uploading' ? open.row.clientId : null
  const stillUploading = uploadingId !== null && app.pending.some((i) => i.clientId === uploadingId && i.failed === undefined)
  useEffect(() => {
    if (uploadingId !== null && !stillUploading) setOpen((o) => (o?.sheet === 'uploading' ? null : o))
  }, [uploadingId, stillUploading])

  const mode = composerModeOf(chat, true)
  const area = composerArea(chat, { blocked, mlsState, engineStatus })

  const onSend = useCallback(() => {
    void submitText({
      chat,
      mlsState,
      text,
      editing,
      setText,
      setEditing,
      showError,
      sendText: app.sendText,
      editMessage: (id, messageId, body) => api.editMessage(id, messageId, body),
      loadMessages: app.loadMessages,
    })
  }, [chat, mlsState, text, editing, showError, app.sendText, app.loadMessages, api])
  const onFile = useCallback(
    (file: PickedFile, kind: FileKind, extra: Record<string, unknown>) =>
      app.sendFile(chatId, file, kind, extra).catch((err: unknown) => {
        fail(err)
        throw err
      }),
    [app.sendFile, chatId, fail],
  )
  const onSticker = useCallback(
    (ref: StickerRef) => {
      if (chat.mls && mlsState === 'off') return showError('mlsPhoneOnly')
      void app.sendSticker(chatId, ref).catch(fail)
    },
    [chat.mls, mlsState, showError, app.sendSticker, chatId, fail],
  )

  const runMessage = (row: ChatItem, action: MessageAction) => {
    switch (action) {
      case 'copy':
        void navigator.clipboard.writeText(row.body ?? '').catch(() => {})
        return
      case 'forward':
        setOpen({ sheet: 'forward', row })
        return
      case 'edit':
        setEditing({ messageId: row.id })
        setText(row.body ?? '')
        return
      case 'deleteForAll':
        void api
          .deleteMessage(chatId, row.id)
          .then(() => app.loadMessages(chatId))
          .catch(fail)
        return
      case 'report':
        setOpen({ sheet: 'report', kind: 'message', targetId: row.id })
        return
    }
  }

  const forwardTo = async (row: ChatItem, target: string) => {
    try {
      const media = mlsPart?.media.get(row.id)
      if (media) {
        await app.forwardMedia(target, media as MediaRef)
      } else if (row.attachment) {
        await forwardFile(row.attachment, row, target)
      } else {
        await forwardText(api, target, row)
      }
      say('info', t('forwarded'))
    } catch (err) {
      fail(err)
    }
  }
  const forwardFile = async (a: MessageAttachment, row: ChatItem, target: string) => {
    if (row.senderId === me && !a.expired) {
      try {
        await api.sendFile(target, a.fileId, newClientId(), row.body ?? undefined, { chatId, messageId: row.id })
        return
      } catch (err) {
        if ((err as { status?: number }).status !== 410) throw err
      }
    }
    const file = await copyForForward(api, null, a)
    const extra: Record<string, unknown> = {}
    if (a.durationMs) extra.durationMs = a.durationMs
    if (a.width) extra.width = a.width
    if (a.height) extra.height = a.height
    await app.sendFile(target, file, a.kind === 'video' ? 'file' : (a.kind as FileKind), extra)
  }

  const runMenu = (entry: ChatMenuEntry) => {
    switch (entry) {
      case 'members':
        router.push(to.members(chatId))
        return
      case 'mute':
      case 'unmute':
        void setMuted(api, chatId, entry === 'mute', { refreshChats: app.refreshChats, showError })
        return
      case 'inviteLink':
        setInviteOpen((shown) => !shown)
        return
      case 'requestVerify':
        router.push(to.verifyChannel(chatId))
        return
      case 'waImport':
        router.push(to.importWhatsApp(chatId))
        return
      case 'leaveGroup': {
        const leaving = chat.mls && engineStatus === 'ready' && engine?.leave ? engine.leave(chatId) : api.leave(chatId)
        void Promise.resolve(leaving)
          .then(() => app.refreshChats())
          .then(() => router.replace('/'))
          .catch(fail)
        return
      }
      case 'block':
      case 'unblock':
        if (chat.peer) void setBlocked(api, chat.peer.id, entry === 'block', { setBlocked: setBlockedFlag, showError })
        return
      case 'reportUser':
        if (chat.peer) setOpen({ sheet: 'report', kind: 'user', targetId: chat.peer.id })
        return
      case 'reportChat':
        setOpen({ sheet: 'report', kind: 'chat', targetId: chatId })
        return
      default:
        return
    }
  }

  const menuLabel = (entry: ChatMenuEntry): string =>
    ({
      members: t('membersTitle'),
      unmute: `🔔 ${t('unmuteChat')}`,
      mute: `🔕 ${t('muteChat')}`,
      sendProduct: `🛍 ${t('sendProduct')}`,
      sendInvoice: `🧾 ${t('sendInvoice')}`,
      inviteLink: t('inviteLink'),
      requestVerify: `✔ ${t('requestVerify')}`,
      waImport: `📥 ${t('waImportTitle')}`,
      leaveGroup: t('leaveGroup'),
      block: t('block'),
      unblock: t('unblock'),
      reportUser: t('reportUser'),
      reportChat: t('reportChat'),
    })[entry]

  // ---- header ----
  const sub = (() => {
    if (chat.shop) return t('shopChatSub')
    if (chat.mls || chat.secret) return t('secretNote')
    if (chat.kind === 'direct' && chat.peer?.bot && chat.handle) return `${t('botChatNote')} · ${atHandle(chat.handle)}`
    if (chat.kind === 'direct') return badgeText(chat.peer?.badge) ?? chat.peer?.phone ?? null
    return tCount(lang, chat.kind === 'channel' ? 'subscribers' : 'members', chat.memberCount ?? 0)
  })()

  const renderItem = useCallback(
    ({ item }: { item: Row }) => {
      if (isDay(item)) return <DayLine row={item} lang={lang} />
      if (isImportedRow(item)) return <ImportedRow row={item} onEarlier={imported.loadEarlier} />
      return <MessageRow row={item} env={env} />
    },
    [env, lang, imported.loadEarlier],
  )

  const menuEntries = chatMenu(chat, {
    now: Date.now(),
    shopCustomer: false,
    hasProducts: false,
    importAvailable: app.importedHistory !== null && app.importedHistory !== undefined ? true : mlsState === 'starting',
    blocked,
  })

  const sheet = (() => {
    if (!open) return null
    const close = () => setOpen(null)
    if (open.sheet === 'menu') {
      const actions: SheetAction[] = menuEntries
        .filter((e) => e !== 'sendProduct' && e !== 'sendInvoice')
        .map((e) => ({ id: `menu-${e}`, label: menuLabel(e), danger: e === 'leaveGroup' || e === 'block', onPress: () => runMenu(e) }))
      return <Sheet visible onClose={close} cancelLabel={t('cancel')} actions={actions} />
    }
    if (open.sheet === 'message') {
      const row = open.row
      const list = messageActions(row, chat, {
        userId: me,
        clipboard,
        hasKeptMedia: Boolean(mlsPart?.media.has(row.id)),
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
          actions={list.map((a) => ({ id: `msg-${a}`, label: label[a], danger: a === 'deleteForAll' || a === 'report', onPress: () => runMessage(row, a) }))}
        />
      )
    }
    if (open.sheet === 'notSeen') return <NotSeenSheet chatId={chatId} seq={open.seq} onClose={close} />
    if (open.sheet === 'failed') {
      const row = open.row
      const clientId = row.clientId ?? ''
      // A send that can never succeed here (end-to-end media) is only discarded.
      const canRetry = failedRowOf(row.failedWhy).canRetry
      return (
        <Sheet
          visible
          onClose={close}
          cancelLabel={t('cancel')}
          actions={[
            ...(canRetry ? [{ id: 'failed-retry', label: t('retry'), onPress: () => app.retrySend(clientId) }] : []),
            { id: 'failed-discard', label: t('discard'), danger: true, onPress: () => void app.dropSend(clientId).catch(fail) },
          ]}
        />
      )
    }
    if (open.sheet === 'uploading') {
      const { row } = open
      const clientId = row.clientId ?? ''
      return (
        <Sheet
          visible
          onClose={close}
          title={t('uploading')}
          cancelLabel={t('close')}
          actions={[{ id: 'uploading-cancel', label: t('cancel'), danger: true, onPress: () => void app.dropSend(clientId).catch(fail) }]}
        >
          <View testID="uploading-sheet" style={{ padding: 10, alignItems: 'center' }}>
            <PendingFile kind={row.attachment?.kind ?? 'file'} name={row.attachment?.name ?? ''} progress={app.uploadProgress[clientId] ?? 0} ink={bubbleInk(false)} />
          </View>
        </Sheet>
      )
    }
    if (open.sheet === 'forward') {
      const row = open.row
      return (
        <Sheet
          visible
          onClose={close}
          title={t('forwardTo')}
          note={row.forwards >= VIRAL_FORWARDS ? t('forwardViralNote') : targets.length === 0 ? t('noForwardTargets') : null}
          cancelLabel={t('cancel')}
          actions={targets.map((c) => ({
            id: `fwd-${c.id}`,
            label: c.title,
            onPress: () => void forwardTo(row, c.id),
          }))}
        />
      )
    }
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
          onPress: () =>
            void api
              .report({ kind: report.kind, targetId: report.targetId, ...(report.kind === 'message' ? { chatId } : {}), reason })
              .then(() => say('info', t('reportSent')))
              .catch(fail),
        }))}
      />
    )
  })()

  return (
    <View style={{ flex: 1, backgroundColor: C.background }} testID="chat-screen">
      <Header
        title={chat.title}
        mark={chat.verifyStatus === 'verified' ? <VerifiedMark t={t} inverse /> : null}
        sub={sub ?? ''}
        left={<IconBtn label={`${app.rtl ? '›' : '‹'} ${t('back')}`} testID="chat-back" onPress={back} />}
        right={
          <View style={{ flexDirection: 'row' }}>
            {chat.kind === 'group' && !chat.closed ? (
              <IconBtn label="📞" testID="chat-call" onPress={() => router.push(to.groupCall(chatId))} />
            ) : null}
            <IconBtn label="⋮" testID="chat-menu" onPress={() => setOpen({ sheet: 'menu' })} />
          </View>
        }
      />
      {call ? (
        <Pressable onPress={() => router.push(to.groupCall(chatId))} style={{ backgroundColor: C.success, padding: 8, flexDirection: 'row', justifyContent: 'space-between' }}>
          <Text style={{ color: '#fff', fontWeight: '700' }}>📞 {t('callLive')}</Text>
          <Text style={{ color: '#fff', fontWeight: '700' }}>{t('callJoin')}</Text>
        </Pressable>
      ) : null}
      {inviteOpen && chat.kind !== 'direct' && chat.role !== 'member' ? (
        <View style={{ backgroundColor: C.surface, borderBottomWidth: 1, borderBottomColor: C.line }}>
          <InvitePanel chat={chat} />
        </View>
      ) : null}
      <MessageList testID="message-list" rows={shown} renderItem={renderItem} />
      {chat.firstContact && !firstContactDismissed ? (
        <View style={{ margin: 8, padding: 10, borderRadius: 10, backgroundColor: C.surface, borderWidth: 1, borderColor: C.danger, gap: 6 }} testID="first-contact">
          <Text style={{ color: C.danger, fontWeight: '700' }}>⚠ {t('firstContactTitle')}</Text>
          <Text style={{ color: C.text }}>{t('firstContactHint')}</Text>
          <View style={{ flexDirection: 'row', gap: 12 }}>
            {chat.peer ? (
              <Pressable onPress={() => void setBlocked(api, chat.peer!.id, true, { setBlocked: setBlockedFlag, showError })}>
                <Text style={{ color: C.danger }}>{t('block')}</Text>
              </Pressable>
            ) : null}
            <Pressable onPress={() => setOpen({ sheet: 'report', kind: chat.peer ? 'user' : 'chat', targetId: chat.peer?.id ?? chatId })}>
              <Text style={{ color: C.danger }}>{t('report')}</Text>
            </Pressable>
            <Pressable onPress={() => setFirstContactDismissed(true)}>
              <Text style={{ color: C.primary }}>{t('itsFine')}</Text>
            </Pressable>
          </View>
        </View>
      ) : null}
      {toast ? (
        <View testID="toast" style={{ alignSelf: 'center', margin: 6, paddingHorizontal: 14, paddingVertical: 8, borderRadius: 16, backgroundColor: toast.kind === 'error' ? C.danger : C.text }}>
          <Text style={{ color: '#fff' }}>{toast.text}</Text>
        </View>
      ) : null}
      {engineStatus === 'setting_up' ? <Note text={t('mlsSettingUp')} /> : null}
      {(chat.mls || chat.secret) && chat.kind === 'direct' && badgeText(chat.peer?.badge) !== null ? <Note text={t('bizToolsE2eNote')} /> : null}
      {area === 'composer' ? (
        <View>
          {editing ? (
            <Pressable
              testID="editing-line"
              onPress={() => {
                setEditing(null)
                setText('')
              }}
              style={{ paddingHorizontal: 12, paddingVertical: 6, backgroundColor: C.surface }}
            >
              <Text style={{ color: C.primary }}>
                ✎ {t('edit')} · {t('cancel')}
              </Text>
            </Pressable>
          ) : null}
          <Composer
            text={text}
            setText={setText}
            onSend={onSend}
            onFile={onFile}
            editing={editing !== null}
            plainOnly={mode.plainOnly}
            filesOnly={mode.filesOnly}
            {...(mode.stickers ? { onSticker } : {})}
            onError={showError}
          />
        </View>
      ) : (
        <Note
          testID="composer-closed"
          text={t(
            area === 'blocked'
              ? 'cannotMessage'
              : area === 'mlsPhoneOnly'
                ? 'mlsPhoneOnly'
                : area === 'removed'
                  ? chat.kind === 'direct'
                    ? 'mlsDeviceRemoved'
                    : 'mlsNotInGroup'
                  : 'onlyAdminsPost',
          )}
        />
      )}
      {reads.notice ? <Note testID="seen-notice" text={t('seenNotice')} /> : null}
      {sheet}
    </View>
  )
}

function Note({ text, testID }: { text: string; testID?: string }) {
  return (
    <View testID={testID} style={{ padding: 12, backgroundColor: C.surface, borderTopWidth: 1, borderTopColor: C.line }}>
      <Text style={{ color: C.muted, textAlign: 'center', fontSize: 13 }}>{text}</Text>
    </View>
  )
}
