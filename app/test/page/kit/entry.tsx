// A page for checking the UI kit, the chat list and the desktop adapters in a real browser. Not part
// of the product: the kit test bundles it with the product's page head. The query string picks the
// language (lang=ar|ckb|en), the view (kit|list) and, for the list, its size and connection state.
import { useCallback, useMemo, useState } from 'react'
import { AppRegistry, Text, View } from 'react-native'
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { Message } from '@/platform/api/contract/messages'
import { UpdateBanner } from '@/screens/desktop/UpdateBanner'
import { useDesktopAdapters } from '@/platform/desktop/useDesktopAdapters'
import { ChatListView } from '@/screens/chats/ChatListView'
import { PickChat } from '@/screens/chats/PickChat'
import { RTL, boundPlainT, boundT, isLang } from '@/shared/texts'
import {
  Avatar,
  Banner,
  Button,
  Field,
  Header,
  IconBtn,
  InviteLinkCard,
  QrCode,
  Segmented,
  Sheet,
  Tick,
  VerifiedMark,
  VerifyPill,
  s,
} from '@/platform/ui'
import { makeChats } from './fixtures'

const params = new URLSearchParams(location.search)
const lang = isLang(params.get('lang')) ? (params.get('lang') as 'ar' | 'ckb' | 'en') : 'ar'
const rtl = RTL[lang]
document.documentElement.lang = lang
document.documentElement.dir = rtl ? 'rtl' : 'ltr'
const t = boundT(lang)
const ME = 'me'

interface Probe {
  calls: [string, unknown][]
  nav: string[]
  emit: (event: string, payload: unknown) => void
  /** A new message from the peer arrives in the chat. */
  arrive: (chatId: string) => void
  /** The list view's chat moves to the top, as a new message moves it. */
  toTop: (chatId: string) => void
  installFails: boolean
}
const probe: Probe = { calls: [], nav: [], emit: () => {}, arrive: () => {}, toTop: () => {}, installFails: true }
;(window as unknown as { __probe: Probe }).__probe = probe

const handlers = new Map<string, Set<(p: unknown) => void>>()
probe.emit = (event, payload) => handlers.get(event)?.forEach((h) => h(payload))
const fakeInvoke = async (cmd: string, args?: object) => {
  probe.calls.push([cmd, args ?? {}])
  if (cmd === 'shell_install_update' && probe.installFails)
    throw { code: 'no_pending_update', message: 'no update is waiting to be installed' }
  return null
}
const fakeListen = async <T,>(event: string, handler: (payload: T) => void) => {
  const set = handlers.get(event) ?? new Set()
  handlers.set(event, set)
  const h = handler as (p: unknown) => void
  set.add(h)
  return async () => {
    set.delete(h)
  }
}

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <View style={{ gap: 8, padding: 10 }}>
      <Text style={s.muted}>{title}</Text>
      {children}
    </View>
  )
}

const LONG_LINK = 'https://join.vesket.example/j/' + 'a'.repeat(170)

function KitView() {
  const [sheet, setSheet] = useState(false)
  const [ran, setRan] = useState<string[]>([])
  const [tab, setTab] = useState<'text' | 'image' | 'video'>('text')
  const [pick, setPick] = useState<'ar' | 'en' | null>(null)
  const [chats, setChats] = useState(() => makeChats(3, ME))
  probe.arrive = (chatId) =>
    setChats((list) =>
      list.map((c) => {
        if (c.id !== chatId || !c.lastMessage) return c
        const last = c.lastMessage
        return { ...c, unread: c.unread + 1, lastMessage: { ...last, seq: last.seq + 1, senderId: 'peer', body: 'new' } }
      }),
    )
  const nav = useMemo(() => ({ push: (p: string) => probe.nav.push(p), backToList: () => probe.nav.push('back') }), [])
  const desk = useDesktopAdapters({
    lang,
    chats,
    chatListLoaded: true,
    pendingSenders: {},
    me: null,
    userId: ME,
    path: '/chat/c0',
    nav,
    invoke: fakeInvoke,
    listen: fakeListen,
  })
  const chat = { kind: 'direct' as const, peerDeliveredSeq: 5, peerReadSeq: 3 }
  return (
    <View style={[s.screen]}>
      <UpdateBanner version={desk.updateVersion} t={t} onRestart={desk.installUpdate} />
      <Header
        title={t('chats')}
        sub={t('online')}
        mark={<VerifiedMark t={t} inverse />}
        left={<IconBtn label="⚙" testID="kit-left" />}
        right={<IconBtn label={t('back')} testID="kit-right" />}
      />
      <View style={{ flexDirection: 'row', flexWrap: 'wrap' }}>
        <Section title="buttons">
          <Button title={t('save')} testID="btn-primary" />
          <Button title={t('cancel')} kind="ghost" testID="btn-ghost" />
          <Button title={t('create')} disabled onPress={() => setRan((r) => [...r, 'disabled'])} testID="btn-disabled" />
          <Field label={t('phoneLabel')} placeholder={t('phonePlaceholder')} testID="field-labelled" />
          <Field placeholder={t('search')} testID="field-plain" />
          <Button title="sheet" onPress={() => setSheet(true)} testID="open-sheet" />
          <Text testID="ran">{ran.join(',')}</Text>
        </Section>
        <Section title="avatars">
          <View style={{ flexDirection: 'row', gap: 8 }}>
            {['  alice', '', 'أحمد', '😀 smile', 'ڤیان'].map((name, i) => (
              <View key={i} testID={`avatar-${i}`}>
                <Avatar name={name} />
              </View>
            ))}
            <View testID="avatar-big">
              <Avatar name="Sara" size={64} />
            </View>
          </View>
          <Banner text={t('saved')} testID="banner-info" />
          <Banner text={t('somethingWrong')} kind="error" testID="banner-error" />
          <Banner text="" testID="banner-empty" />
          <View style={{ flexDirection: 'row', gap: 6 }}>
            <VerifyPill status="verified" t={t} />
            <VerifyPill status="pending" t={t} />
            <VerifyPill status="rejected" t={t} />
            <VerifyPill status="none" t={t} />
          </View>
          <View style={{ flexDirection: 'row', gap: 8 }} testID="ticks">
            <Tick seq={6} chat={chat} />
            <Tick seq={5} chat={chat} />
            <Tick seq={3} chat={chat} />
            <Tick seq={3} chat={{ ...chat, kind: 'channel' }} />
          </View>
        </Section>
        <Section title="segmented">
          <Segmented<'text' | 'image' | 'video'>
            options={[
              { key: 'text', label: t('storyText') },
              { key: 'image', label: t('photo') },
              { key: 'video', label: t('video') },
            ]}
            value={tab}
            onChange={setTab}
            testID="seg"
          />
          <Segmented<'ar' | 'en'>
            role="radio"
            options={[
              { key: 'ar', label: 'العربية' },
              { key: 'en', label: 'English' },
            ]}
            value={pick}
            onChange={setPick}
            testID="pick"
          />
        </Section>
        <Section title="qr">
          <View testID="qr-200">
            <QrCode value={LONG_LINK} size={200} label={t('inviteLink')} />
          </View>
          <View testID="qr-too-long">
            <QrCode value={'x'.repeat(3000)} label={t('inviteLink')} />
          </View>
        </Section>
        <Section title="invite">
          <View style={{ width: 320 }}>
            <InviteLinkCard
              link="https://join.vesket.example/j/AbCdEfGhIjKlMnOpQrStUv"
              what={t('inviteLink')}
              t={t}
              plain={boundPlainT(lang)}
              rtl={rtl}
            />
          </View>
        </Section>
      </View>
      <Sheet
        visible={sheet}
        title={t('chatMenu')}
        note={t('reportShares')}
        cancelLabel={t('cancel')}
        onClose={() => setSheet(false)}
        actions={[
          { label: t('copy'), id: 'act-copy', onPress: () => setRan((r) => [...r, 'copy']) },
          { label: t('muteChat'), id: 'act-keep', keepOpen: true, onPress: () => setRan((r) => [...r, 'keep']) },
          { label: t('deleteForAll'), id: 'act-delete', danger: true, onPress: () => setRan((r) => [...r, 'delete']) },
          // A sheet of many rows (as forwarding to a long chat list): ?rows=N.
          ...Array.from({ length: Number(params.get('rows') ?? '0') }, (_, i) => ({
            label: `${t('forwardTo')} ${i + 1}`,
            id: `act-row-${i + 1}`,
            onPress: () => setRan((r) => [...r, `row ${i + 1}`]),
          })),
        ]}
      />
    </View>
  )
}

function ListView() {
  const n = Number(params.get('n') ?? '40')
  const online = params.get('online') !== '0'
  const wide = params.get('wide') === '1'
  const made = useMemo(() => {
    const list = makeChats(n, ME)
    if (params.get('empty') === '1') return []
    // A few rows that show the name line's marks and the preview rules.
    const c0 = list[0]
    list[0] = { ...c0, secret: true, peer: { ...c0.peer!, verified: true }, notifyMutedUntil: '2999-01-01T00:00:00Z', unread: 3 }
    list[1] = { ...list[1], kind: 'channel', verifyStatus: 'verified', peer: undefined }
    list[2] = { ...list[2], mls: true, lastMessage: { ...(list[2].lastMessage as Message), kind: 'mls_commit', body: 'Q0lQSEVSVEVYVA' } }
    list[3] = { ...list[3], peer: { id: 'bot', verified: false, badge: null, bot: true, phone: null } }
    list[4] = {
      ...list[4],
      lastMessage: {
        ...(list[4].lastMessage as Message),
        kind: 'call',
        senderId: ME,
        meta: { media: 'audio', outcome: 'completed', durationSec: 75 },
      },
    }
    return list as ChatSummary[]
  }, [n])
  const [chats, setChats] = useState(made)
  probe.toTop = (chatId) =>
    setChats((list) => {
      const i = list.findIndex((c) => c.id === chatId)
      return i < 0 ? list : [list[i]!, ...list.slice(0, i), ...list.slice(i + 1)]
    })
  const [query, setQuery] = useState('')
  const [selected, setSelected] = useState<string | null>(null)
  const none = useCallback(() => null, [])
  const list = (
    <ChatListView
      t={t}
      online={online}
      chats={chats}
      userId={ME}
      mlsPreviewOf={none}
      selectedId={wide ? selected : null}
      query={query}
      onQueryChange={setQuery}
      onOpenChat={(id) => {
        probe.nav.push(`/chat/${id}`)
        setSelected(id)
      }}
      onSettings={() => probe.nav.push('/settings')}
      onNew={() => probe.nav.push('/new')}
      onSpaces={() => probe.nav.push('/spaces')}
      now={Date.UTC(2026, 5, 1)}
    />
  )
  if (!wide) return <View style={{ flex: 1, width: '100%', maxWidth: 720, alignSelf: 'center' }}>{list}</View>
  return (
    <View style={{ flex: 1, flexDirection: 'row' }}>
      <View testID="list-pane" style={{ width: 380, borderEndWidth: 1, borderEndColor: '#DEDBEE' }}>
        {list}
      </View>
      <View style={{ flex: 1 }}>
        <PickChat t={t} lang={lang} mlsOn />
      </View>
    </View>
  )
}

function App() {
  return params.get('view') === 'list' ? <ListView /> : <KitView />
}

AppRegistry.registerComponent('kit', () => App)
AppRegistry.runApplication('kit', { rootTag: document.getElementById('root') })
