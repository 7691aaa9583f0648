// The conversation's header (title, subtitle, back, call and menu buttons), the bar of a running
// group call and the invite panel under them.
import { useRouter } from 'expo-router'
import { Pressable, Text, View } from 'react-native'
import { useChat } from '@/features/chat/ChatProvider'
import { atHandle } from '@/features/chat/links'
import { useBack } from '@/shared/routing/navigation'
import { to } from '@/shared/routing/routes'
import { tCount } from '@/shared/texts'
import { C, Header, IconBtn, VerifiedMark, badgeText } from '@/platform/ui'
import InvitePanel from '@/screens/invites/InvitePanel'
import { isolate, nameOrFallback } from '@/shared/texts/bidi'

export function ChatHeader() {
  const { app, chat, chatId, callId, ui, bots } = useChat()
  const { t, lang } = app
  const router = useRouter()
  const back = useBack('/')
  const sub = (() => {
    if (chat.shop) return t('shopChatSub')
    if (chat.mls || chat.secret) return t('secretNote')
    // A bot's direct chat may be listed without the bot's handle: the chat's bots name it.
    const botHandle = chat.handle ?? bots.bots[0]?.handle
    if (chat.kind === 'direct' && chat.peer?.bot && botHandle) return `${t('botChatNote')} · ${atHandle(botHandle)}`
    if (chat.kind === 'direct') return badgeText(chat.peer?.badge) ?? chat.peer?.phone ?? null
    return tCount(lang, chat.kind === 'channel' ? 'subscribers' : 'members', chat.memberCount ?? 0)
  })()
  return (
    <>
      <Header
        title={isolate(nameOrFallback(chat.title, chat.peer?.phone))}
        mark={chat.verifyStatus === 'verified' ? <VerifiedMark t={t} inverse /> : null}
        sub={sub ?? ''}
        left={<IconBtn label={`${app.rtl ? '›' : '‹'} ${t('back')}`} testID="chat-back" onPress={back} />}
        right={
          <View style={{ flexDirection: 'row' }}>
            {chat.kind === 'group' && !chat.closed ? (
              <IconBtn label="📞" testID="chat-call" onPress={() => router.push(to.groupCall(chatId))} />
            ) : null}
            <IconBtn label="⋮" testID="chat-menu" onPress={() => ui.setOpen({ sheet: 'menu' })} />
          </View>
        }
      />
      {callId ? (
        <Pressable
          onPress={() => router.push(to.groupCall(chatId))}
          style={{ backgroundColor: C.success, padding: 8, flexDirection: 'row', justifyContent: 'space-between' }}
        >
          <Text style={{ color: '#fff', fontWeight: '700' }}>📞 {t('callLive')}</Text>
          <Text style={{ color: '#fff', fontWeight: '700' }}>{t('callJoin')}</Text>
        </Pressable>
      ) : null}
      {ui.inviteOpen && chat.kind !== 'direct' && chat.role !== 'member' ? (
        <View style={{ backgroundColor: C.surface, borderBottomWidth: 1, borderBottomColor: C.line }}>
          <InvitePanel chat={chat} />
        </View>
      ) : null}
    </>
  )
}
