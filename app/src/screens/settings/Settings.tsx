// The settings screen: profile, friend invites, language, low data, notification previews, privacy,
// the account's devices, blocked people, tools, signing out, deleting the account and the about line.
// Every change is shown only once the server accepted it; a failure shows its text beside the control.
import { useRouter } from 'expo-router'
import { useCallback, useEffect, useState, type ComponentProps, type ReactNode } from 'react'
import { Pressable, ScrollView, Switch, Text, View } from 'react-native'
import type { AccountLimit, BlockedUser, SessionInfo, WhoCanAdd } from '../../api/contract'
import { WHO_CAN_ADD } from '../../api/contract'
import { useAppInfo } from '../../desktop/app-info'
import { canDeleteAccount, deleteConfirmPhone } from '../../lib/phone'
import { deviceRemoved } from '../../link/approve'
import { to, useApp, useBack } from '../../state'
import { APP_NAME, FSI, LANG_LABEL, PDI, LANGS, ltr, tCount, type StringKey } from '../../texts'
import { Button, C, Field, FIXED, Header, IconBtn, ltrIn, s, Sheet } from '../../ui'
import { useFriendInvite } from '../invites/FriendInviteSheet'
import { change, deviceRow, showsAdmin } from './settings-model'

type Section = 'profile' | 'preview' | 'whoCanAdd' | 'devices' | 'blocked' | 'delete'

const SWITCH_COLOURS = {
  trackColor: { true: C.primarySubText, false: C.line },
  thumbColor: C.surface,
  activeThumbColor: C.primary,
} as const

/**
 * A switch that draws the same in both directions: react-native-web positions the thumb for left to
 * right only, so in a right-to-left page the "on" thumb landed outside its track. The switch is laid
 * out left to right and mirrored in right-to-left pages, so "on" sits at the start edge.
 */
function Toggle({ rtl, ...props }: ComponentProps<typeof Switch> & { rtl: boolean }) {
  return (
    <View style={{ direction: 'ltr', transform: rtl ? [{ scaleX: -1 }] : [] }}>
      <Switch {...SWITCH_COLOURS} {...props} />
    </View>
  )
}

const WCA_KEYS: Record<WhoCanAdd, StringKey> = { everyone: 'wcaEveryone', contacts: 'wcaContacts', nobody: 'wcaNobody' }

function Choices<T extends string>({ items, current, label, onPick, id }: {
  items: readonly T[]
  current: T | null
  label: (item: T) => string
  onPick: (item: T) => void
  id: string
}) {
  return (
    <View style={{ flexDirection: 'row', gap: 8 }}>
      {items.map((item) => {
        const on = item === current
        return (
          <Pressable
            key={item}
            role="radio"
            aria-checked={on}
            testID={`${id}-${item}`}
            onPress={() => onPick(item)}
            style={{
              flex: 1,
              padding: 10,
              borderRadius: 10,
              borderWidth: 1,
              borderColor: C.primary,
              backgroundColor: on ? C.primary : C.surface,
              alignItems: 'center',
            }}
          >
            <Text style={{ color: on ? '#FFFFFF' : C.primary, fontWeight: '600', textAlign: 'center' }}>{label(item)}</Text>
          </Pressable>
        )
      })}
    </View>
  )
}

function Section({ title, children, testID }: { title?: string; children: ReactNode; testID?: string }) {
  return (
    <View style={{ backgroundColor: C.surface, borderRadius: 12, padding: 14, gap: 10 }} testID={testID}>
      {title ? <Text style={{ fontSize: 15, fontWeight: '700', color: C.text }}>{title}</Text> : null}
      {children}
    </View>
  )
}

export default function Settings() {
  const app = useApp()
  const { t, rtl, me, lang } = app
  const router = useRouter()
  const back = useBack('/')
  const info = useAppInfo()
  const [sessions, setSessions] = useState<SessionInfo[]>([])
  const [blocked, setBlocked] = useState<BlockedUser[]>([])
  const [limits, setLimits] = useState<AccountLimit[]>([])
  const friend = useFriendInvite()
  const invite = friend.invite
  const [name, setName] = useState(me?.displayName ?? '')
  const [errors, setErrors] = useState<Partial<Record<Section, StringKey>>>({})
  const [busy, setBusy] = useState<Partial<Record<Section, boolean>>>({})
  const [ending, setEnding] = useState<SessionInfo | null>(null)
  const [deleteOpen, setDeleteOpen] = useState(false)
  const [confirmPhone, setConfirmPhone] = useState('')

  const loadSessions = useCallback(() => app.api.sessions().then((list) => Array.isArray(list) && setSessions(list), () => {}), [app.api])
  const loadBlocked = useCallback(() => app.api.blocks().then((list) => Array.isArray(list) && setBlocked(list), () => {}), [app.api])
  const loadLimits = useCallback(() => app.api.myLimits().then((list) => Array.isArray(list) && setLimits(list), () => {}), [app.api])

  useEffect(() => {
    void app.refreshMe()
    void loadBlocked()
    void loadLimits()
    // on mount only
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])
  useEffect(() => {
    void loadSessions()
  }, [loadSessions, app.devicesVersion])
  // The field follows the saved name whenever the profile's name changes.
  useEffect(() => setName(me?.displayName ?? ''), [me?.displayName])

  /** Runs one change of a section: busy meanwhile, its error line after. */
  const run = async (section: Section, send: () => Promise<unknown>, accepted?: () => unknown): Promise<boolean> => {
    setBusy((b) => ({ ...b, [section]: true }))
    setErrors((e) => ({ ...e, [section]: undefined }))
    const failed = await change(send, accepted)
    setBusy((b) => ({ ...b, [section]: false }))
    setErrors((e) => ({ ...e, [section]: failed ?? undefined }))
    return failed === null
  }
  const errorLine = (section: Section) =>
    errors[section] ? (
      <Text role="alert" style={[s.error, { marginBottom: 0 }]} testID={`error-${section}`}>
        {t(errors[section]!)}
      </Text>
    ) : null

  const saveName = async () => {
    const ok = await run('profile', () => app.api.updateMe({ displayName: name }), app.refreshMe)
    // a refused name leaves the saved one on show
    if (!ok) setName(me?.displayName ?? '')
  }
  const endSession = (session: SessionInfo) =>
    run(
      'devices',
      () => app.api.endSession(session.id),
      async () => {
        deviceRemoved(session.id)
        await Promise.all([loadSessions(), loadBlocked(), loadLimits()])
      },
    )

  return (
    <View style={s.screen}>
      <Header title={t('settings')} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <ScrollView contentContainerStyle={{ padding: 14, gap: 12, maxWidth: 720, width: '100%', alignSelf: 'center' }}>
        {limits.length > 0 ? (
          <Pressable
            role="button"
            onPress={() => router.push('/limits')}
            testID="limits-banner"
            style={{ backgroundColor: FIXED.warnGround, borderRadius: 12, padding: 12, borderWidth: 1, borderColor: C.accent }}
          >
            <Text style={{ color: FIXED.warnText }}>{`⚠ ${t('accountLimitedBanner')}`}</Text>
          </Pressable>
        ) : null}

        <Section testID="section-profile">
          <Text style={[s.muted, ltrIn(rtl)]} testID="my-phone">
            {me?.phone ?? ''}
          </Text>
          <Field
            label={t('displayName')}
            value={name}
            onChangeText={setName}
            style={{ textAlign: rtl ? 'right' : 'left' }}
            testID="display-name"
          />
          {errorLine('profile')}
          <Button title={t('save')} disabled={busy.profile === true || me === null} onPress={() => void saveName()} testID="save-name" />
        </Section>

        <Pressable role="button" onPress={() => void friend.share()} testID="friend-invite">
          <Section>
            <Text style={{ fontSize: 15, fontWeight: '700', color: C.text }}>{t('friendInvite')}</Text>
            <Text style={s.muted}>{t('friendInviteHint')}</Text>
            {invite ? (
              <Text style={{ color: C.text }}>{invite.joined > 0 ? tCount(lang, 'friendsJoined', invite.joined) : t('friendInviteNone')}</Text>
            ) : friend.failed || friend.loadFailed ? (
              <Text style={s.muted}>{t('networkDown')}</Text>
            ) : null}
            <Text style={{ color: C.primary, fontWeight: '700' }}>{t('friendInviteOne')}</Text>
          </Section>
        </Pressable>

        <Section title={t('language')}>
          <Choices id="lang" items={LANGS} current={lang} label={(l) => LANG_LABEL[l]} onPick={app.setLang} />
        </Section>

        <Section>
          <View style={{ flexDirection: 'row', alignItems: 'center', gap: 12 }}>
            <View style={{ flex: 1 }}>
              <Text style={{ fontSize: 15, fontWeight: '700', color: C.text }}>{t('lowData')}</Text>
              <Text style={s.muted}>{t('lowDataHint')}</Text>
            </View>
            <Toggle rtl={rtl} value={app.lowData} onValueChange={app.setLowData} testID="low-data" />
          </View>
        </Section>

        <Section>
          <View style={{ flexDirection: 'row', alignItems: 'center', gap: 12 }}>
            <View style={{ flex: 1 }}>
              <Text style={{ fontSize: 15, fontWeight: '700', color: C.text }}>{t('pushPreview')}</Text>
              <Text style={s.muted}>{t('pushPreviewHint')}</Text>
            </View>
            <Toggle
              rtl={rtl}
              value={me?.pushPreview ?? false}
              disabled={me === null || busy.preview === true}
              onValueChange={(on) => void run('preview', () => app.api.updateMe({ pushPreview: on }), app.refreshMe)}
              testID="push-preview"
            />
          </View>
          {errorLine('preview')}
        </Section>

        <Section title={`${t('privacy')} · ${t('whoCanAdd')}`}>
          <Choices
            id="wca"
            items={WHO_CAN_ADD}
            current={me?.whoCanAdd ?? null}
            label={(w) => t(WCA_KEYS[w])}
            onPick={(whoCanAdd) => {
              if (me === null || busy.whoCanAdd) return
              void run('whoCanAdd', () => app.api.updateMe({ whoCanAdd }), app.refreshMe)
            }}
          />
          {errorLine('whoCanAdd')}
        </Section>

        <Section title={`${t('privacy')} · ${t('stories')}`}>
          <Button kind="ghost" title={t('storyWhoSees')} onPress={() => router.push(to.storyPrivacy('/settings'))} />
        </Section>

        <Section title={t('devices')} testID="section-devices">
          {sessions.map((session) => {
            const row = deviceRow(session, t, lang)
            return (
              <View key={session.id} testID={`session-${session.id}`} style={{ flexDirection: 'row', alignItems: 'center', gap: 10, paddingVertical: 6, borderBottomWidth: 1, borderBottomColor: C.line }}>
                <View style={{ flex: 1 }}>
                  {/* Aligned by the box: a Latin device name keeps to the page's start edge. */}
                  <Text style={{ fontWeight: '700', color: C.text, alignSelf: 'flex-start' }}>{row.name}</Text>
                  {row.about ? <Text style={[s.muted, { alignSelf: 'flex-start' }]}>{row.about}</Text> : null}
                  <Text style={[s.muted, { alignSelf: 'flex-start' }]}>{row.seen}</Text>
                </View>
                {row.action ? (
                  <Pressable role="button" onPress={() => setEnding(session)} testID={`end-${session.id}`} disabled={busy.devices === true}>
                    <Text style={{ color: C.danger, fontWeight: '600' }}>{t(row.action)}</Text>
                  </Pressable>
                ) : null}
              </View>
            )
          })}
          {errorLine('devices')}
          <Button kind="ghost" title={t('linkDevice')} onPress={() => router.push('/link')} testID="link-device" />
        </Section>

        {blocked.length > 0 ? (
          <Section title={t('blocked')} testID="section-blocked">
            {blocked.map((person) => (
              <View key={person.id} testID={`blocked-${person.id}`} style={{ flexDirection: 'row', alignItems: 'center', gap: 10 }}>
                <View style={{ flex: 1 }}>
                  <Text style={{ color: C.text, alignSelf: 'flex-start' }}>{person.displayName || ltr(person.phone)}</Text>
                </View>
                <Pressable
                  role="button"
                  disabled={busy.blocked === true}
                  onPress={() => void run('blocked', () => app.api.unblock(person.id), loadBlocked)}
                  testID={`unblock-${person.id}`}
                >
                  <Text style={{ color: C.primary, fontWeight: '600' }}>{t('unblock')}</Text>
                </Pressable>
              </View>
            ))}
            {errorLine('blocked')}
          </Section>
        ) : null}

        {app.importedHistory !== null || app.mlsState === 'starting' ? (
          <Button kind="ghost" title={`📥 ${t('waImportTitle')}`} onPress={() => router.push(to.importWhatsApp())} />
        ) : null}

        <Section>
          <Button kind="ghost" title={`🤖 ${t('bots')}`} onPress={() => router.push('/bots')} />
          <Button kind="ghost" title={t('accountLimits')} onPress={() => router.push('/limits')} />
          <Button kind="ghost" title={t('transparency')} onPress={() => router.push('/transparency')} />
          {showsAdmin(me) ? <Button kind="ghost" title={t('admin')} onPress={() => router.push('/admin')} testID="admin" /> : null}
        </Section>

        <Button kind="ghost" title={t('logout')} onPress={() => void app.signOut()} testID="logout" />

        <Pressable role="button" onPress={() => setDeleteOpen(true)} testID="delete-account">
          <Text style={{ color: C.danger, fontWeight: '600', textAlign: 'center', padding: 10 }}>{t('deleteAccount')}</Text>
        </Pressable>
        {deleteOpen ? (
          <View style={{ backgroundColor: FIXED.errorGround, borderRadius: 12, padding: 14, gap: 10 }} testID="delete-panel">
            <Text style={{ color: C.danger }}>{t('deleteWarn')}</Text>
            <Field
              label={t('deleteConfirm')}
              keyboardType="phone-pad"
              inputMode="tel"
              value={confirmPhone}
              onChangeText={setConfirmPhone}
              style={ltrIn(rtl)}
              testID="delete-confirm"
            />
            {errorLine('delete')}
            <Button
              title={t('deleteGo')}
              disabled={!canDeleteAccount(confirmPhone) || busy.delete === true}
              onPress={() =>
                void run('delete', () => app.api.deleteAccount(deleteConfirmPhone(confirmPhone)), app.signOut)
              }
              testID="delete-go"
            />
          </View>
        ) : null}

        <Text style={[s.muted, { textAlign: 'center', marginTop: 8 }]} testID="about">
          {info ? `${t('desktopAbout', { version: info.version })}\n${ltr(`vesket-core · ${info.ciphersuite}`)}` : `${APP_NAME} · dev build`}
        </Text>
      </ScrollView>

      <Sheet
        visible={ending !== null}
        title={ending ? t('removeDeviceConfirm', { name: `${FSI}${ending.name || 'app'}${PDI}` }) : null}
        cancelLabel={t('linkCancel')}
        onClose={() => setEnding(null)}
        actions={
          ending
            ? [{ id: 'confirm-end', label: t(ending.linked ? 'removeDevice' : 'signOutDevice'), danger: true, onPress: () => void endSession(ending) }]
            : []
        }
      />
      {friend.sheet}
    </View>
  )
}
