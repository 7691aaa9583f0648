// One space's page: its card and verification, join links by role, classes, the shop card and the
// catalogue, the directory listing, the space's groups and channels, the live join links, and its
// staff and members. What shows depends on the user's role (`orgAbilities`).
import { useRouter } from 'expo-router'
import { useState } from 'react'
import { Pressable, ScrollView, Text, TextInput, View } from 'react-native'
import type { CatalogueItem } from '@/platform/api/contract/shops'
import type { SpaceChatAudience, SpaceChatKind } from '@/platform/api/contract/spaces'
import { parsePrice } from '@/features/spaces/catalogue'
import {
  SPACE_CHAT_TITLE_MAX,
  canCreateSpaceChat,
  emptySpaceChatForm,
  joinLinkLine,
  memberName,
  memberSections,
  orgAbilities,
  setupResumeStep,
  showChats,
  spaceChatRow,
  type OrgAbilities,
  type SpaceChatForm,
} from '@/features/spaces/org-model'
import type { OrgPage, OrgPageState } from '@/features/spaces/org-page-model'
import { useOrg } from '@/features/spaces/use-org'
import { SPACE_LICENCE } from '@/features/spaces/verify-model'
import { fmtPrice } from '@/shared/lib/formats'
import { useSession } from '@/state/hooks'
import { openChat, to } from '@/shared/routing/routes'
import { LRI, PDI, isolate, tCount, type Lang } from '@/shared/texts'
import { Avatar, Banner, Button, C, Chip, Field, Header, IconBtn, VerifyPill, ltrIn, s, type Translate } from '@/platform/ui'
import { Toggle } from '@/screens/settings/SettingsParts'
import { Card, Chips, SectionTitle, kindIcon, kindText, roleText } from './parts'
import { pickPhoto } from './pick'
import { ShopInfo } from './ShopInfo'

export default function Org({ orgId }: { orgId: string }) {
  const { t, rtl, lang, back, page, state } = useOrg(orgId)
  const space = state.space
  const banner = state.message ? (
    <Banner kind={state.message.kind} text={t(state.message.key, state.message.vars)} testID="org-message" />
  ) : null
  if (!space) {
    return (
      <View style={s.screen} testID="org">
        <Header title="" left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
        {banner}
      </View>
    )
  }
  const can = orgAbilities(space)
  const sub = `${kindIcon(space.kind)} ${kindText(t, space.kind)}` + (space.city ? ` · ${isolate(space.city)}` : '')
  const props: SectionProps = { page, state, can, t, rtl, lang, orgId }
  return (
    <View style={s.screen} testID="org">
      <Header title={isolate(space.name)} sub={sub} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <ScrollView contentContainerStyle={{ paddingBottom: 32 }}>
        <SpaceCard {...props} />
        <View style={{ marginTop: 10 }}>{banner}</View>
        <SetupLink {...props} />
        <LinkMaker {...props} />
        <Classes {...props} />
        {can.catalogue ? <ShopInfo orgId={orgId} staff={can.catalogueStaff} onError={(err) => page.fail(err)} /> : null}
        {can.catalogue ? <Catalogue {...props} /> : null}
        <ListMe {...props} />
        <SpaceChats {...props} />
        <LiveLinks {...props} />
        <People {...props} />
      </ScrollView>
    </View>
  )
}

interface SectionProps {
  page: OrgPage
  state: OrgPageState
  can: OrgAbilities
  t: Translate
  rtl: boolean
  lang: Lang
  orgId: string
}

const startOf = (rtl: boolean) => (rtl ? 'right' : 'left')

function SpaceCard({ page, state, can, t, rtl, lang }: SectionProps) {
  const router = useRouter()
  const space = state.space!
  const start = startOf(rtl)
  const pick = async () => {
    let photo
    try {
      photo = await pickPhoto(SPACE_LICENCE)
    } catch (err) {
      page.fail(err)
      return
    }
    if (photo) await page.requestVerify(photo)
  }
  return (
    <Card testID="space-card">
      <VerifyPill status={space.verifyStatus} t={t} />
      {space.verifyStatus !== 'verified' ? <Text style={{ color: C.danger, textAlign: start }}>{t('fakeWarning')}</Text> : null}
      {space.description ? <Text style={{ color: C.text, textAlign: start }}>{space.description}</Text> : null}
      <Text style={[s.muted, { textAlign: start }]} testID="space-count">
        {tCount(lang, 'members', space.memberCount) + (space.myRole ? ` · ${roleText(t, space.myRole)}` : '')}
      </Text>
      <Text style={[s.muted, { textAlign: start }]}>{t('orgServerNote')}</Text>
      {space.announceChatId ? (
        <Pressable role="link" testID="open-announcements" onPress={() => router.push(to.chat(space.announceChatId!))}>
          <Text style={{ color: C.primary, fontWeight: '600', textAlign: start }}>{`📢 ${t('announcements')}`}</Text>
        </Pressable>
      ) : null}
      {can.requestVerify ? (
        <View style={{ gap: 6, paddingTop: 4 }}>
          <Text style={[s.muted, { textAlign: start }]}>{t('verifyHint')}</Text>
          <Button kind="ghost" title={t('requestVerify')} disabled={state.busy} onPress={() => void pick()} testID="request-verify" />
        </View>
      ) : null}
    </Card>
  )
}

function SetupLink({ state, can, t, rtl, orgId }: SectionProps) {
  const router = useRouter()
  if (!can.setupContinue) return null
  return (
    <Card>
      <Pressable
        role="link"
        testID="setup-continue"
        onPress={() => router.push(to.schoolSetup(orgId, setupResumeStep(state.classes.length)))}
      >
        <Text style={{ color: C.primary, fontWeight: '600', textAlign: startOf(rtl) }}>{`🧭 ${t('setupContinue')}`}</Text>
      </Pressable>
    </Card>
  )
}

function LinkMaker({ page, state, can, t, rtl }: SectionProps) {
  if (can.linkRoles.length === 0) return null
  const made = state.madeLink
  return (
    <Card testID="link-maker">
      <SectionTitle text={t('joinLinkFor')} rtl={rtl} />
      <Chips>
        {can.linkRoles.map((role) => (
          <Chip
            key={role}
            role="tab"
            testID={`make-link-${role}`}
            label={roleText(t, role)}
            on={made?.role === role}
            disabled={state.busy}
            onPress={() => void page.makeLink(role)}
          />
        ))}
      </Chips>
      {made ? (
        <View testID="made-link" style={{ gap: 4 }}>
          <Text
            style={{ color: C.success, fontWeight: '600', textAlign: startOf(rtl) }}
          >{`${roleText(t, made.role)} · ${t('linkMade')}`}</Text>
          <Text selectable testID="made-link-text" style={[{ color: C.text, fontSize: 13 }, ltrIn(rtl)]}>
            {made.link}
          </Text>
        </View>
      ) : null}
    </Card>
  )
}

function Classes({ page, state, can, t, rtl, lang, orgId }: SectionProps) {
  const router = useRouter()
  const [name, setName] = useState('')
  if (!can.classes) return null
  const start = startOf(rtl)
  const create = async () => {
    const id = await page.createClass(name)
    if (id) {
      setName('')
      router.push(to.class(orgId, id))
    }
  }
  return (
    <Card testID="classes">
      <SectionTitle text={t('classes')} rtl={rtl} />
      {state.classes.length === 0 ? <Text style={[s.muted, { textAlign: start }]}>{t('noClasses')}</Text> : null}
      {state.classes.map((cls) => (
        <Pressable
          key={cls.id}
          testID={`class-${cls.id}`}
          onPress={() => router.push(to.class(orgId, cls.id))}
          style={{ paddingVertical: 6 }}
        >
          <Text style={{ color: C.text, fontWeight: '600', textAlign: start }}>{`📘 ${isolate(cls.name)}`}</Text>
          <Text style={[s.muted, { textAlign: start }]}>
            {tCount(lang, 'students', cls.students) + (cls.myRole === 'parent' ? ` · ${t('roleParent')}` : '')}
          </Text>
        </Pressable>
      ))}
      {can.classForm ? (
        <View style={{ gap: 6 }}>
          <Field label={t('className')} value={name} onChangeText={setName} maxLength={60} />
          <Button title={t('create')} disabled={state.busy || name.trim() === ''} onPress={() => void create()} testID="create-class" />
        </View>
      ) : null}
    </Card>
  )
}

function Catalogue({ page, state, can, t, rtl }: SectionProps) {
  const [name, setName] = useState('')
  const [price, setPrice] = useState('')
  const start = startOf(rtl)
  const priceRead = parsePrice(price)
  const add = async () => {
    if (await page.addItem(name, price)) {
      setName('')
      setPrice('')
    }
  }
  const row = (item: CatalogueItem) => (
    <View
      key={item.id}
      testID={`item-${item.id}`}
      style={{ flexDirection: 'row', alignItems: 'center', gap: 8, opacity: item.available ? 1 : 0.5 }}
    >
      {/* The line reads in the page's direction: left to itself, it would take the direction of the item's
          name, and an Arabic name would turn an English line around. */}
      <Text style={{ flex: 1, color: C.text, textAlign: start, writingDirection: rtl ? 'rtl' : 'ltr' }}>
        {`🛍 ${isolate(item.name)} · `}
        <Text testID="item-price">{isolate(fmtPrice(item.priceIqd, t))}</Text>
        {item.available ? '' : ` · ${t('unavailable')}`}
      </Text>
      {can.catalogueStaff ? (
        <IconBtn
          label={item.available ? '⏸' : '▶'}
          testID={`item-switch-${item.id}`}
          onPress={() => void page.setAvailable(item, !item.available)}
        />
      ) : null}
    </View>
  )
  return (
    <Card testID="catalogue">
      <SectionTitle text={t('catalogue')} rtl={rtl} />
      {state.catalogue.length === 0 ? <Text style={[s.muted, { textAlign: start }]}>{t('noItems')}</Text> : state.catalogue.map(row)}
      {can.catalogueStaff ? (
        <View style={{ gap: 2, paddingTop: 6 }}>
          <Field label={t('itemName')} value={name} onChangeText={setName} maxLength={120} />
          <Field label={t('itemPrice')} value={price} onChangeText={setPrice} maxLength={40} inputMode="numeric" />
          {!priceRead.ok ? (
            <Text testID="price-problem" style={{ color: C.danger, textAlign: start, marginBottom: 8 }}>
              {t('priceWholeOnly')}
            </Text>
          ) : null}
          <Button
            title={t('add')}
            disabled={state.busy || name.trim() === '' || !priceRead.ok}
            onPress={() => void add()}
            testID="add-item"
          />
        </View>
      ) : null}
    </Card>
  )
}

function ListMe({ page, state, can, t, rtl }: SectionProps) {
  const userId = useSession((u) => u.userId)
  if (!can.listMe) return null
  const me = state.members.find((m) => m.id === userId)
  return (
    <Card>
      <View style={{ flexDirection: 'row', alignItems: 'center', gap: 10 }}>
        <Text style={{ flex: 1, color: C.text, textAlign: startOf(rtl) }}>{t('listMe')}</Text>
        <Toggle
          rtl={rtl}
          testID="list-me"
          aria-label={t('listMe')}
          value={me?.listed === true}
          disabled={state.busy}
          onValueChange={(listed) => void page.setListed(listed)}
        />
      </View>
    </Card>
  )
}

function SpaceChats({ page, state, can, t, rtl }: SectionProps) {
  const router = useRouter()
  const [form, setForm] = useState<SpaceChatForm>(emptySpaceChatForm)
  if (!showChats(state.chats, can)) return null
  const start = startOf(rtl)
  const create = async () => {
    if (await page.createChat(form)) setForm((f) => ({ ...f, title: '' }))
  }
  const kinds: [SpaceChatKind, 'kindGroup' | 'kindChannel'][] = [
    ['group', 'kindGroup'],
    ['channel', 'kindChannel'],
  ]
  const audiences: [SpaceChatAudience, 'audienceStaff' | 'audienceAll'][] = [
    ['staff', 'audienceStaff'],
    ['all', 'audienceAll'],
  ]
  return (
    <Card testID="space-chats">
      <SectionTitle text={t('orgChats')} rtl={rtl} />
      {state.chats.map((chat) => {
        const row = spaceChatRow(chat)
        const line = [
          t(chat.kind === 'channel' ? 'kindChannel' : 'kindGroup'),
          t(chat.audience === 'staff' ? 'audienceStaff' : 'audienceAll'),
          t('membersN', { n: chat.memberCount }),
          ...(row.openable ? [] : [t('notInChat')]),
        ].join(' · ')
        return (
          <Pressable
            key={chat.id}
            testID={`space-chat-${chat.id}`}
            disabled={!row.openable}
            aria-disabled={!row.openable || undefined}
            onPress={() => openChat(router, null, chat.id)}
            style={{ flexDirection: 'row', gap: 10, alignItems: 'center', paddingVertical: 6, opacity: row.openable ? 1 : 0.5 }}
          >
            <Text style={{ fontSize: 20 }}>{row.icon}</Text>
            <View style={{ flex: 1, minWidth: 0 }}>
              <Text numberOfLines={1} style={{ color: C.text, fontWeight: '600', textAlign: start }}>
                {row.titleKey ? t(row.titleKey) : isolate(chat.title)}
              </Text>
              <Text style={[s.muted, { textAlign: start }]}>{line}</Text>
            </View>
          </Pressable>
        )
      })}
      {can.chatForm ? (
        <View testID="space-chat-form" style={{ gap: 8, paddingTop: 8 }}>
          <Text style={{ color: C.text, fontWeight: '600', textAlign: start }}>{t('orgChatNew')}</Text>
          <TextInput
            aria-label={t('orgChatName')}
            placeholder={t('orgChatName')}
            placeholderTextColor={C.muted}
            value={form.title}
            maxLength={SPACE_CHAT_TITLE_MAX}
            onChangeText={(title) => setForm((f) => ({ ...f, title }))}
            style={s.input}
          />
          <Chips>
            {kinds.map(([kind, key]) => (
              <Chip
                key={kind}
                testID={`chat-kind-${kind}`}
                label={t(key)}
                on={form.kind === kind}
                onPress={() => setForm((f) => ({ ...f, kind }))}
              />
            ))}
          </Chips>
          <Chips>
            {audiences.map(([audience, key]) => (
              <Chip
                key={audience}
                testID={`chat-audience-${audience}`}
                label={t(key)}
                on={form.audience === audience}
                onPress={() => setForm((f) => ({ ...f, audience }))}
              />
            ))}
          </Chips>
          <Button
            title={t('create')}
            disabled={state.busy || !canCreateSpaceChat(form)}
            onPress={() => void create()}
            testID="create-space-chat"
          />
        </View>
      ) : null}
    </Card>
  )
}

function LiveLinks({ page, state, can, t, rtl, lang }: SectionProps) {
  if (state.links.length === 0) return null
  const start = startOf(rtl)
  return (
    <Card testID="live-links">
      <SectionTitle text={t('liveLinks')} rtl={rtl} />
      {state.links.map((link) => {
        const line = joinLinkLine(link, lang, can)
        const uses = t('linkUses', { n: line.uses }) + (line.maxUses !== null ? `/${line.maxUses}` : '')
        const until = line.until ? ` · ${t('linkUntil', { date: line.until })}` : ''
        return (
          <View
            key={link.id}
            testID={`live-link-${link.id}`}
            style={{ flexDirection: 'row', alignItems: 'center', gap: 8, paddingVertical: 4 }}
          >
            <View style={{ flex: 1, minWidth: 0 }}>
              <Text numberOfLines={1} style={{ color: C.text, textAlign: start }}>
                {`${roleText(t, link.role)} · ${LRI}${link.hint}…${PDI}`}
              </Text>
              <Text style={[s.muted, { textAlign: start }]}>{uses + until + (line.by ? ` · ${line.by}` : '')}</Text>
            </View>
            <Pressable role="button" testID={`stop-link-${link.id}`} disabled={state.busy} onPress={() => void page.revokeLink(link.id)}>
              <Text style={{ color: C.danger, fontWeight: '600' }}>{t('linkStop')}</Text>
            </Pressable>
          </View>
        )
      })}
    </Card>
  )
}

function People({ page, state, can, t, rtl }: SectionProps) {
  const sections = memberSections(state.members)
  const verified = state.space!.verifyStatus === 'verified'
  const start = startOf(rtl)
  return (
    <>
      {sections.staff.length > 0 ? (
        <Card testID="staff">
          <SectionTitle text={t('staff')} rtl={rtl} />
          {sections.staff.map((m) => (
            <View key={m.id} testID={`staff-${m.id}`} style={{ flexDirection: 'row', alignItems: 'center', gap: 10, paddingVertical: 4 }}>
              <Avatar name={memberName(m)} size={36} />
              <View style={{ flex: 1, minWidth: 0 }}>
                <Text numberOfLines={1} style={{ color: C.text, fontWeight: '600', textAlign: start }}>
                  {isolate(memberName(m))}
                  {verified ? <Text style={{ color: C.primary }}> ✔</Text> : null}
                </Text>
                <Text style={[s.muted, { textAlign: start }]}>{roleText(t, m.role) + (m.title ? ` · ${isolate(m.title)}` : '')}</Text>
              </View>
            </View>
          ))}
        </Card>
      ) : null}
      <Card testID="members">
        <Text role="heading" testID="members-heading" style={{ color: C.text, fontSize: 15, fontWeight: '700', textAlign: start }}>
          {`${t('members')} · ${sections.otherCount}`}
        </Text>
        {sections.shown.map((m) => (
          <View key={m.id} testID={`member-${m.id}`} style={{ flexDirection: 'row', alignItems: 'center', gap: 8, paddingVertical: 3 }}>
            <Text numberOfLines={1} style={{ flex: 1, color: C.text, textAlign: start }}>
              {isolate(memberName(m))}
              {m.licensed ? <Text style={{ color: C.success }}>{` ✔ ${t('licensedMember')}`}</Text> : null}
            </Text>
            {can.licenceSwitches ? (
              <Pressable role="button" testID={`licence-${m.id}`} disabled={state.busy} onPress={() => void page.toggleLicence(m)}>
                <Text style={{ color: m.licensed ? C.danger : C.primary, fontWeight: '600' }}>
                  {t(m.licensed ? 'removeLicence' : 'setLicensed')}
                </Text>
              </Pressable>
            ) : (
              <Text style={s.muted}>{roleText(t, m.role)}</Text>
            )}
          </View>
        ))}
      </Card>
    </>
  )
}
