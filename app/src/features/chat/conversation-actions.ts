// What the user does in an open chat: send, edit, attach and stick; copy, forward, delete and report a
// message; the chat menu's entries. Changes go through the app state's outbox or the resources, and
// a failure shows its text as a toast.
import type { MessageAttachment, StickerRef } from '@/platform/api/contract/messages'
import type { Resources } from '@/platform/api/resources'
import { copyForForward, forwardAttachment, type UploadMeta } from '@/platform/media'
import type { MediaRef } from '@/platform/mls/payload'
import { newClientId } from '@/platform/outbox/items'
import { to } from '@/shared/routing/routes'
import type { MlsChats } from '@/platform/mls/chat-engine'
import type { AppActions, Translate } from '@/state/hooks'
import type { AppSnapshot } from '@/state/store'
import { forwardText, setBlocked, setMuted, submitText } from './actions'
import type { PickedFile } from './attachments'
import type { ChatMenuEntry, MessageAction } from './menus'
import type { ChatItem } from './rows'
import type { ChatUi } from './use-chat-ui'
import type { ConversationEngine } from './use-chat-data'

/** What the conversation reads of the app state: each member from its own slice, so a change elsewhere
 * (the connection going up or down, say) does not draw the conversation again. */
export type ConversationApp = AppActions &
  Pick<
    AppSnapshot<MlsChats>,
    'lang' | 'userId' | 'chats' | 'pending' | 'uploadProgress' | 'mls' | 'mlsState' | 'mlsVersion' | 'importedHistory'
  > & {
    t: Translate
    rtl: boolean
  }

export type FileKind = 'image' | 'video' | 'voice' | 'file'

export interface ChatActionDeps {
  app: ConversationApp
  resources: Resources
  chat: ConversationApp['chats'][number]
  userId: string
  engine: ConversationEngine | null
  engineStatus: string | null
  /** The kept media reference of each MLS media row, by row id. */
  media: ReadonlyMap<string, MediaRef>
  ui: ChatUi
  setBlockedFlag(blocked: boolean): void
  router: { push(path: string): void; replace(path: string): void }
}

export interface ChatActions {
  send(): void
  sendFile(file: PickedFile, kind: FileKind, extra: Record<string, unknown>): Promise<void>
  sendSticker(ref: StickerRef): void
  runMessage(row: ChatItem, action: MessageAction): void
  forwardTo(row: ChatItem, target: string): Promise<void>
  runMenu(entry: ChatMenuEntry): void
  block(): void
  report(kind: 'message' | 'user' | 'chat', targetId: string, reason: string): void
  retry(clientId: string): void
  drop(clientId: string): void
}

/** The upload's form fields of a forwarded file's details: only those it has. */
function uploadExtra(meta: UploadMeta): Record<string, unknown> {
  const extra: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(meta)) if (value != null && value !== '') extra[key] = value
  return extra
}

export function chatActions(d: ChatActionDeps): ChatActions {
  const { app, resources, chat, ui } = d
  const chatId = chat.id

  // The one forwarding routine of the media module: the user's own file is re-posted by the server,
  // anything else (or a file the server no longer keeps) is copied and uploaded again with its kind,
  // size, length and preview, so a forwarded video stays a video and keeps its picture.
  const forwardFile = (a: MessageAttachment, row: ChatItem, target: string) =>
    forwardAttachment(a, row.senderId === d.userId, {
      repost: (fileId) =>
        resources.messages.repostFile(target, fileId, newClientId(), row.body ?? undefined, { chatId, messageId: row.id }),
      copy: (attachment) => copyForForward(app.api, null, attachment),
      upload: (file, meta) => app.sendFile(target, file, a.kind, uploadExtra(meta)),
    })

  const blocking = (block: boolean) => {
    if (chat.peer) void setBlocked(resources.blocks, chat.peer.id, block, { setBlocked: d.setBlockedFlag, showError: ui.showError })
  }

  return {
    send: () =>
      void submitText({
        chat,
        mlsState: app.mlsState,
        text: ui.text,
        editing: ui.editing,
        setText: ui.setText,
        submitting: ui.submitting,
        setEditing: ui.setEditing,
        showError: ui.showError,
        sendText: app.sendText,
        editMessage: (id, messageId, body) => resources.messages.edit(id, messageId, body),
        loadMessages: app.loadMessages,
      }),
    sendFile: (file, kind, extra) =>
      app.sendFile(chatId, file, kind, extra).catch((err: unknown) => {
        ui.fail(err)
        throw err
      }),
    sendSticker: (ref) => {
      if (chat.mls && app.mlsState === 'off') return ui.showError('mlsPhoneOnly')
      void app.sendSticker(chatId, ref).catch(ui.fail)
    },
    runMessage: (row, action) => {
      switch (action) {
        case 'copy':
          // The toast tells the user it worked; a refused clipboard tells nothing.
          void navigator.clipboard.writeText(row.body ?? '').then(
            () => ui.say('info', app.t('tokenCopied')),
            () => {},
          )
          return
        case 'forward':
          ui.setOpen({ sheet: 'forward', row })
          return
        case 'edit':
          ui.setEditing({ messageId: row.id })
          ui.setText(row.body ?? '')
          return
        case 'deleteForAll':
          void resources.messages
            .deleteForAll(chatId, row.id)
            .then(() => app.loadMessages(chatId))
            .catch(ui.fail)
          return
        case 'report':
          ui.setOpen({ sheet: 'report', kind: 'message', targetId: row.id })
          return
      }
    },
    forwardTo: async (row, target) => {
      try {
        const media = d.media.get(row.id)
        if (media) await app.forwardMedia(target, media)
        else if (row.attachment) await forwardFile(row.attachment, row, target)
        else await forwardText(resources.messages, target, row)
        ui.say('info', app.t('forwarded'))
      } catch (err) {
        ui.fail(err)
      }
    },
    runMenu: (entry) => {
      switch (entry) {
        case 'members':
          d.router.push(to.members(chatId))
          return
        case 'mute':
        case 'unmute':
          void setMuted({ muteChat: resources.chats.mute }, chatId, entry === 'mute', {
            refreshChats: app.refreshChats,
            showError: ui.showError,
          })
          return
        case 'inviteLink':
          ui.toggleInvite()
          return
        case 'requestVerify':
          d.router.push(to.verifyChannel(chatId))
          return
        case 'waImport':
          d.router.push(to.importWhatsApp(chatId))
          return
        case 'leaveGroup': {
          const leaving = chat.mls && d.engineStatus === 'ready' && d.engine?.leave ? d.engine.leave(chatId) : resources.chats.leave(chatId)
          void Promise.resolve(leaving)
            .then(() => app.refreshChats())
            .then(() => d.router.replace('/'))
            .catch(ui.fail)
          return
        }
        case 'block':
        case 'unblock':
          blocking(entry === 'block')
          return
        case 'reportUser':
          if (chat.peer) ui.setOpen({ sheet: 'report', kind: 'user', targetId: chat.peer.id })
          return
        case 'reportChat':
          ui.setOpen({ sheet: 'report', kind: 'chat', targetId: chatId })
          return
        default:
          return
      }
    },
    block: () => blocking(true),
    report: (kind, targetId, reason) =>
      void resources.messages
        .report({ kind, targetId, ...(kind === 'message' ? { chatId } : {}), reason })
        .then(() => ui.say('info', app.t('reportSent')))
        .catch(ui.fail),
    retry: (clientId) => app.retrySend(clientId),
    drop: (clientId) => void app.dropSend(clientId).catch(ui.fail),
  }
}
