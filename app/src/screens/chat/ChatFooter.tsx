// Below the rows: the first-contact box, the toast, the notes of the chat's encryption, then the
// composer (with the editing line) or the line that says why nothing can be written here, and the
// notice that staff see reads.
import { Pressable, Text, View } from 'react-native'
import { composerModeOf } from '@/features/chat/actions'
import { useChat } from '@/features/chat/ChatProvider'
import { composerArea } from '@/features/chat/menus'
import { C, badgeText } from '@/platform/ui'
import { Composer } from './Composer'
import { ShopBar } from '@/screens/business/ShopBar'
import { CommandMenu } from '@/screens/bots/CommandMenu'

export function ChatFooter({ focusCarry }: { focusCarry?: { focused: boolean } }) {
  const { app, chat, chatId, blocked, engineStatus, reads, ui, actions, bots } = useChat()
  const { t, mlsState } = app
  const mode = composerModeOf(chat, true)
  const area = composerArea(chat, { blocked, mlsState, engineStatus })
  return (
    <>
      {chat.firstContact && !ui.firstContactDismissed ? (
        <View
          style={{ margin: 8, padding: 10, borderRadius: 10, backgroundColor: C.surface, borderWidth: 1, borderColor: C.danger, gap: 6 }}
          testID="first-contact"
        >
          <Text style={{ color: C.danger, fontWeight: '700' }}>⚠ {t('firstContactTitle')}</Text>
          <Text style={{ color: C.text }}>{t('firstContactHint')}</Text>
          <View style={{ flexDirection: 'row', gap: 12 }}>
            {chat.peer ? (
              <Pressable onPress={actions.block}>
                <Text style={{ color: C.danger }}>{t('block')}</Text>
              </Pressable>
            ) : null}
            <Pressable
              onPress={() => ui.setOpen({ sheet: 'report', kind: chat.peer ? 'user' : 'chat', targetId: chat.peer?.id ?? chatId })}
            >
              <Text style={{ color: C.danger }}>{t('report')}</Text>
            </Pressable>
            <Pressable onPress={ui.dismissFirstContact}>
              <Text style={{ color: C.primary }}>{t('itsFine')}</Text>
            </Pressable>
          </View>
        </View>
      ) : null}
      {ui.toast ? (
        <View
          testID="toast"
          style={{
            alignSelf: 'center',
            margin: 6,
            paddingHorizontal: 14,
            paddingVertical: 8,
            borderRadius: 16,
            backgroundColor: ui.toast.kind === 'error' ? C.danger : C.text,
          }}
        >
          <Text style={{ color: '#fff' }}>{ui.toast.text}</Text>
        </View>
      ) : null}
      {engineStatus === 'setting_up' ? <Note text={t('mlsSettingUp')} /> : null}
      {(chat.mls || chat.secret) && chat.kind === 'direct' && badgeText(chat.peer?.badge) !== null ? (
        <Note text={t('bizToolsE2eNote')} />
      ) : null}
      {area === 'composer' ? (
        <View>
          {ui.editing ? (
            <Pressable
              testID="editing-line"
              onPress={() => {
                ui.setEditing(null)
                ui.setText('')
              }}
              style={{ paddingHorizontal: 12, paddingVertical: 6, backgroundColor: C.surface }}
            >
              <Text style={{ color: C.primary }}>
                ✎ {t('edit')} · {t('cancel')}
              </Text>
            </Pressable>
          ) : null}
          {chat.shop && !chat.mls && !chat.secret && !ui.editing ? (
            <ShopBar chatId={chatId} shop={chat.shop} onQuickReply={ui.setText} onError={(text) => ui.say('error', text)} />
          ) : null}
          {bots.bots.length > 0 && !ui.editing ? (
            <CommandMenu bots={bots.bots} typed={ui.text} lang={app.lang} rtl={app.rtl} onPick={ui.setText} />
          ) : null}
          <Composer
            text={ui.text}
            setText={ui.setText}
            onSend={actions.send}
            onFile={actions.sendFile}
            editing={ui.editing !== null}
            plainOnly={mode.plainOnly}
            filesOnly={mode.filesOnly}
            {...(mode.stickers ? { onSticker: actions.sendSticker } : {})}
            onError={ui.showError}
            focusCarry={focusCarry}
            focusKey={ui.editing?.messageId ?? null}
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
    </>
  )
}

function Note({ text, testID }: { text: string; testID?: string }) {
  return (
    <View testID={testID} style={{ padding: 12, backgroundColor: C.surface, borderTopWidth: 1, borderTopColor: C.line }}>
      <Text style={{ color: C.muted, textAlign: 'center', fontSize: 13 }}>{text}</Text>
    </View>
  )
}
