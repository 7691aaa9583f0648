// The new-chat screen: a direct chat with a contact, a new group or channel, adding a contact by
// phone number, and joining by an invite link (a pending invite is shown at the top, once).
import { useRouter } from 'expo-router'
import { useEffect, useMemo, useState } from 'react'
import { Pressable, ScrollView, Text, View } from 'react-native'
import type { UserCard } from '@/platform/api/contract/contacts'
import { useResource } from '@/platform/api/use-resource'
import { groupSecurer, NewChatRequests, toggleId, type CreateOutcome, type NewChatMode } from '@/features/invites/new-chat'
import { useActions, useMls, useRtl, useSession, useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { useBack } from '@/shared/routing/navigation'
import { to } from '@/shared/routing/routes'
import type { StringKey } from '@/shared/texts'
import { Avatar, Banner, Button, C, Field, Header, IconBtn, Segmented, ltrIn, s } from '@/platform/ui'
import JoinByLink from '@/screens/invites/JoinByLink'
import { useFriendInvite } from '@/screens/invites/FriendInviteSheet'
import { isolate } from '@/shared/texts/bidi'

const NO_CONTACTS: UserCard[] = []

const MODES: [NewChatMode, StringKey][] = [
  ['direct', 'newChat'],
  ['group', 'newGroup'],
  ['channel', 'newChannel'],
]

export default function NewChat() {
  const app = useActions()
  const pendingInvite = useSession((s) => s.pendingInvite)
  const mls = useMls((s) => s.mls)
  const mlsState = useMls((s) => s.mlsState)
  const t = useT()
  const rtl = useRtl()
  const resources = useResources()
  const router = useRouter()
  const back = useBack('/')
  // The pending invite is taken once and cleared in the app state at once, so it shows once.
  const [invite] = useState(() => pendingInvite)
  useEffect(() => {
    if (invite) app.clearPendingInvite()
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once: the invite was taken at mount
  }, [])
  const contactList = useResource(resources.contacts.contacts, [resources], NO_CONTACTS)
  const contacts = contactList.data
  const requests = useMemo(() => new NewChatRequests({ ...resources.chats, addContact: resources.contacts.addContact }), [resources])
  const [busy, setBusy] = useState(false)
  const [mode, setMode] = useState<NewChatMode>('direct')
  const [title, setTitle] = useState('')
  const [ticked, setTicked] = useState<string[]>([])
  const [error, setError] = useState<StringKey | null>(null)
  const [phone, setPhone] = useState('')
  const [phoneError, setPhoneError] = useState<{ key: StringKey; inviteThem: boolean } | null>(null)
  const friend = useFriendInvite()
  // While the chat engine runs, new groups are made end-to-end encrypted (and the note says so).
  const secure = mlsState === 'on' ? groupSecurer(mls) : null

  // A group made without some of the ticked people: the screen stays and names them.
  const [skipped, setSkipped] = useState<{ chatId: string; names: string[] } | null>(null)

  const openChat = async (chatId: string) => {
    await app.refreshChats()
    router.replace(to.chat(chatId))
  }
  const settle = async (run: Promise<CreateOutcome>) => {
    setBusy(true)
    setError(null)
    setSkipped(null)
    const outcome = await run
    setBusy(false)
    if (outcome.kind === 'failed') setError(outcome.key)
    if (outcome.kind === 'open') await openChat(outcome.chatId)
    if (outcome.kind === 'skipped') {
      const names = outcome.skipped.map((id) => {
        const c = contacts.find((x) => x.id === id)
        return c ? c.displayName || c.phone : id
      })
      setSkipped({ chatId: outcome.chatId, names })
      await app.refreshChats()
    }
  }
  const addContact = async () => {
    setBusy(true)
    setPhoneError(null)
    const outcome = await requests.addContact(phone, contacts)
    setBusy(false)
    if (outcome.kind === 'added') {
      contactList.set(outcome.contacts)
      setPhone('')
    } else if (outcome.kind === 'failed') setPhoneError({ key: outcome.key, inviteThem: outcome.inviteThem })
  }
  const join = (
    <JoinByLink
      initial={invite ?? undefined}
      onOpen={(path) => {
        void app.refreshChats().finally(() => router.replace(path))
      }}
    />
  )

  return (
    <View style={s.screen}>
      <Header title={t('newChat')} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <ScrollView contentContainerStyle={{ paddingBottom: 24 }}>
        {invite ? join : null}
        <Segmented
          options={MODES.map(([m, key]) => ({ key: m, label: t(key) }))}
          value={mode}
          onChange={(m) => {
            setMode(m)
            setError(null)
            setSkipped(null)
          }}
          style={{ padding: 14 }}
        />
        <View style={{ paddingHorizontal: 14 }}>
          {mode === 'group' ? <Text style={[s.muted, { marginBottom: 10 }]}>{t(secure ? 'groupE2eNote' : 'groupServerNote')}</Text> : null}
          {mode === 'channel' ? <Text style={[s.muted, { marginBottom: 10 }]}>{t('channelServerNote')}</Text> : null}
          {mode !== 'direct' ? (
            <>
              <Field label={t(mode === 'group' ? 'groupTitle' : 'channelTitle')} value={title} onChangeText={setTitle} />
              <Button
                title={t('create')}
                disabled={busy || title.trim() === ''}
                onPress={() => void settle(requests.create(mode, title, ticked, secure))}
              />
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
                onPress={() => (mode === 'group' ? setTicked((ids) => toggleId(ids, c.id)) : void settle(requests.direct(c.id)))}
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
            onChangeText={(v) => {
              setPhone(v)
              setPhoneError(null)
            }}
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
