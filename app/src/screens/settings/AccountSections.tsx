// The settings sections of the account: the limits banner, the devices (with ending a session), the
// blocked people, the tools, signing out, deleting the account and the about line.
import { useRouter } from 'expo-router'
import { useState } from 'react'
import { Pressable, Text, View } from 'react-native'
import type { SessionInfo } from '@/platform/api/contract/me'
import type { AccountChanges } from '@/features/settings/use-settings'
import { useAppInfo } from '@/platform/desktop/app-info'
import { canDeleteAccount, deleteConfirmPhone } from '@/shared/lib/phone'
import { deviceRemoved } from '@/features/link/approve'
import { useActions, useMls, usePreferences, useRtl, useSession, useT } from '@/state/hooks'
import { to } from '@/shared/routing/routes'
import { APP_NAME, ltr } from '@/shared/texts'
import { Button, C, Field, FIXED, ltrIn, s, Sheet } from '@/platform/ui'
import { deviceRow, showsAdmin } from '@/features/settings/settings-model'
import { Section, useSectionChange } from './SettingsParts'
import type { SettingsLists } from '@/features/settings/use-settings-lists'
import { isolate } from '@/shared/texts/bidi'

export function LimitsBanner({ lists }: { lists: SettingsLists }) {
  const t = useT()
  const router = useRouter()
  if (lists.limits.data.length === 0) return null
  return (
    <Pressable
      role="button"
      onPress={() => router.push('/limits')}
      testID="limits-banner"
      style={{ backgroundColor: FIXED.warnGround, borderRadius: 12, padding: 12, borderWidth: 1, borderColor: C.accent }}
    >
      <Text style={{ color: FIXED.warnText }}>{`⚠ ${t('accountLimitedBanner')}`}</Text>
    </Pressable>
  )
}

export function DevicesSection({ account, lists }: { account: AccountChanges; lists: SettingsLists }) {
  const t = useT()
  const lang = usePreferences((s) => s.lang)
  const router = useRouter()
  const change = useSectionChange('devices', t)
  const [ending, setEnding] = useState<SessionInfo | null>(null)
  const endSession = (session: SessionInfo) =>
    change.run(
      () => account.endSession(session.id),
      async () => {
        deviceRemoved(session.id)
        await Promise.all([lists.sessions.reload(), lists.blocked.reload(), lists.limits.reload()])
      },
    )
  return (
    <Section title={t('devices')} testID="section-devices">
      {lists.sessions.data.map((session) => {
        const row = deviceRow(session, t, lang)
        return (
          <View
            key={session.id}
            testID={`session-${session.id}`}
            style={{
              flexDirection: 'row',
              alignItems: 'center',
              gap: 10,
              paddingVertical: 6,
              borderBottomWidth: 1,
              borderBottomColor: C.line,
            }}
          >
            <View style={{ flex: 1 }}>
              {/* Aligned by the box: a Latin device name keeps to the page's start edge. */}
              <Text style={{ fontWeight: '700', color: C.text, alignSelf: 'flex-start' }}>{row.name}</Text>
              {row.about ? <Text style={[s.muted, { alignSelf: 'flex-start' }]}>{row.about}</Text> : null}
              <Text style={[s.muted, { alignSelf: 'flex-start' }]}>{row.seen}</Text>
            </View>
            {row.action ? (
              <Pressable role="button" onPress={() => setEnding(session)} testID={`end-${session.id}`} disabled={change.busy}>
                <Text style={{ color: C.danger, fontWeight: '600' }}>{t(row.action)}</Text>
              </Pressable>
            ) : null}
          </View>
        )
      })}
      {change.errorLine}
      <Button kind="ghost" title={t('linkDevice')} onPress={() => router.push('/link')} testID="link-device" />
      <Sheet
        visible={ending !== null}
        title={ending ? t('removeDeviceConfirm', { name: isolate(ending.name) || 'app' }) : null}
        cancelLabel={t('linkCancel')}
        onClose={() => setEnding(null)}
        actions={
          ending
            ? [
                {
                  id: 'confirm-end',
                  label: t(ending.linked ? 'removeDevice' : 'signOutDevice'),
                  danger: true,
                  onPress: () => void endSession(ending),
                },
              ]
            : []
        }
      />
    </Section>
  )
}

export function BlockedSection({ account, lists }: { account: AccountChanges; lists: SettingsLists }) {
  const t = useT()
  const change = useSectionChange('blocked', t)
  if (lists.blocked.data.length === 0) return null
  return (
    <Section title={t('blocked')} testID="section-blocked">
      {lists.blocked.data.map((person) => (
        <View key={person.id} testID={`blocked-${person.id}`} style={{ flexDirection: 'row', alignItems: 'center', gap: 10 }}>
          <View style={{ flex: 1 }}>
            <Text style={{ color: C.text, alignSelf: 'flex-start' }}>{isolate(person.displayName) || ltr(person.phone)}</Text>
          </View>
          <Pressable
            role="button"
            disabled={change.busy}
            onPress={() => void change.run(() => account.unblock(person.id), lists.blocked.reload)}
            testID={`unblock-${person.id}`}
          >
            <Text style={{ color: C.primary, fontWeight: '600' }}>{t('unblock')}</Text>
          </Pressable>
        </View>
      ))}
      {change.errorLine}
    </Section>
  )
}

/** The WhatsApp import, while imported history exists or the engine is starting; then the tools. */
export function ToolsSection() {
  const t = useT()
  const me = useSession((s) => s.me)
  const importedHistory = useMls((s) => s.importedHistory)
  const mlsState = useMls((s) => s.mlsState)
  const router = useRouter()
  return (
    <>
      {importedHistory !== null || mlsState === 'starting' ? (
        <Button kind="ghost" title={`📥 ${t('waImportTitle')}`} onPress={() => router.push(to.importWhatsApp())} />
      ) : null}
      <Section>
        <Button kind="ghost" title={`🤖 ${t('bots')}`} onPress={() => router.push('/bots')} />
        <Button kind="ghost" title={t('accountLimits')} onPress={() => router.push('/limits')} />
        <Button kind="ghost" title={t('transparency')} onPress={() => router.push('/transparency')} />
        {showsAdmin(me) ? <Button kind="ghost" title={t('admin')} onPress={() => router.push('/admin')} testID="admin" /> : null}
      </Section>
    </>
  )
}

/** Signing out, and deleting the account once its number is typed again. */
export function AccountEndSection({ account }: { account: AccountChanges }) {
  const t = useT()
  const rtl = useRtl()
  const { signOut } = useActions()
  const change = useSectionChange('delete', t)
  const [deleteOpen, setDeleteOpen] = useState(false)
  const [confirmPhone, setConfirmPhone] = useState('')
  return (
    <>
      <Button kind="ghost" title={t('logout')} onPress={() => void signOut()} testID="logout" />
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
          {change.errorLine}
          <Button
            title={t('deleteGo')}
            disabled={!canDeleteAccount(confirmPhone) || change.busy}
            onPress={() => void change.run(() => account.deleteAccount(deleteConfirmPhone(confirmPhone)), signOut)}
            testID="delete-go"
          />
        </View>
      ) : null}
    </>
  )
}

export function AboutLine() {
  const t = useT()
  const info = useAppInfo()
  return (
    <Text style={[s.muted, { textAlign: 'center', marginTop: 8 }]} testID="about">
      {info ? `${t('desktopAbout', { version: info.version })}\n${ltr(`vesket-core · ${info.ciphersuite}`)}` : `${APP_NAME} · dev build`}
    </Text>
  )
}
