// The new-chat screen: a direct chat with a contact, a new group or channel, adding a contact by
// phone number, and joining by an invite link (a pending invite is shown at the top, once).
import { Pressable, ScrollView, Text, View } from 'react-native'
import type { NewChatMode } from '@/features/invites/new-chat'
import { useNewChat } from '@/features/chats/use-new-chat'
import { useRtl, useT } from '@/state/hooks'
import { useBack } from '@/shared/routing/navigation'
import type { StringKey } from '@/shared/texts'
import { Avatar, Banner, Button, C, Field, Header, IconBtn, Segmented, ltrIn, s } from '@/platform/ui'
import JoinByLink from '@/screens/invites/JoinByLink'
import { useFriendInvite } from '@/screens/invites/FriendInviteSheet'
import { isolate } from '@/shared/texts/bidi'

const MODES: [NewChatMode, StringKey][] = [
  ['direct', 'newChat'],
  ['group', 'newGroup'],
  ['channel', 'newChannel'],
]

export default function NewChat() {
  const t = useT()
  const rtl = useRtl()
  const back = useBack('/')
  const friend = useFriendInvite()
  const {
    invite,
    contacts,
    busy,
    mode,
    chooseMode,
    title,
    setTitle,
    ticked,
    error,
    secure,
    skipped,
    openChat,
    create,
    pickContact,
    phone,
    changePhone,
    phoneError,
    addContact,
    openJoined,
  } = useNewChat()
  const join = <JoinByLink initial={invite ?? undefined} onOpen={openJoined} />

  return (
    <View style={s.screen}>
      <Header
        title={t(mode === 'group' ? 'newGroup' : mode === 'channel' ? 'newChannel' : 'newChat')}
        left={<IconBtn label={t('back')} onPress={back} testID="back" />}
      />
      <ScrollView contentContainerStyle={{ paddingBottom: 24 }}>
        {invite ? join : null}
        <Segmented
          options={MODES.map(([m, key]) => ({ key: m, label: t(key) }))}
          value={mode}
          onChange={chooseMode}
          style={{ padding: 14 }}
        />
        <View style={{ paddingHorizontal: 14 }}>
          {mode === 'group' ? <Text style={[s.muted, { marginBottom: 10 }]}>{t(secure ? 'groupE2eNote' : 'groupServerNote')}</Text> : null}
          {mode === 'channel' ? <Text style={[s.muted, { marginBottom: 10 }]}>{t('channelServerNote')}</Text> : null}
          {mode !== 'direct' ? (
            <>
              <Field label={t(mode === 'group' ? 'groupTitle' : 'channelTitle')} value={title} onChangeText={setTitle} />
              <Button title={t('create')} disabled={busy || title.trim() === ''} onPress={create} />
            </>
          ) : null}
        </View>
        <Banner kind="error" text={error ? t(error) : null} testID="new-chat-error" />
        <Banner kind="error" text={skipped ? t('skippedInvite', { n: skipped.names.length }) : null} testID="new-chat-skipped" />
        {skipped ? (
          <View style={{ paddingHorizontal: 14, gap: 6 }}>
            {skipped.names.map((name, i) => (
              <Text key={i} testID="skipped-name" style={[s.muted, { textAlign: rtl ? 'right' : 'left' }]}>
                {`• ${name}`}
              </Text>
            ))}
            <Button kind="ghost" title={t('openChat')} onPress={() => void openChat(skipped.chatId)} testID="open-new-group" />
          </View>
        ) : null}
        {mode !== 'channel' ? (
          <View style={{ marginTop: 12 }}>
            <Text style={[s.label, { paddingHorizontal: 14 }]}>{t('contacts')}</Text>
            {contacts.map((c) => (
              <Pressable
                key={c.id}
                role={mode === 'group' ? 'checkbox' : 'button'}
                aria-checked={mode === 'group' ? ticked.includes(c.id) : undefined}
                testID={`contact-${c.id}`}
                disabled={busy && mode === 'direct'}
                onPress={() => pickContact(c.id)}
                style={[s.row, { gap: 10 }]}
              >
                <Avatar name={c.displayName || '?'} size={36} />
                <View style={{ flex: 1, minWidth: 0 }}>
                  <Text numberOfLines={1} style={{ color: C.text, fontWeight: '600', textAlign: rtl ? 'right' : 'left' }}>
                    {isolate(c.displayName) || c.phone}
                  </Text>
                  <Text style={[s.muted, ltrIn(rtl)]}>{c.phone}</Text>
                </View>
                {mode === 'group' ? (
                  <Text style={{ fontSize: 20, color: ticked.includes(c.id) ? C.primary : C.muted }}>
                    {ticked.includes(c.id) ? '☑' : '☐'}
                  </Text>
                ) : null}
              </Pressable>
            ))}
          </View>
        ) : null}
        <View style={{ padding: 14, gap: 6 }}>
          <Field
            label={t('addContact')}
            placeholder={t('phonePlaceholder')}
            keyboardType="phone-pad"
            value={phone}
            onChangeText={changePhone}
            style={ltrIn(rtl)}
          />
          <Button kind="ghost" title={t('add')} disabled={busy || phone.trim() === ''} onPress={() => void addContact()} />
          {phoneError ? (
            <Text testID="phone-error" style={{ color: C.danger }}>
              {t(phoneError.key)}
            </Text>
          ) : null}
          {phoneError?.inviteThem ? (
            <>
              <Button title={t('friendInviteThem')} onPress={() => void friend.share()} />
              {friend.failed ? <Text style={{ color: C.danger }}>{t('networkDown')}</Text> : null}
            </>
          ) : null}
        </View>
        {invite ? null : join}
      </ScrollView>
      {friend.sheet}
    </View>
  )
}
