// The settings sections of the person: the profile, the friend invite, the language, low data, the
// notification previews and the privacy choices.
import { useRouter } from 'expo-router'
import { useEffect, useState } from 'react'
import { Pressable, Text } from 'react-native'
import { WHO_CAN_ADD, type WhoCanAdd } from '@/platform/api/contract/me'
import type { AccountChanges } from '@/features/settings/use-settings'
import { useActions, usePreferences, useRtl, useSession, useT } from '@/state/hooks'
import { to } from '@/shared/routing/routes'
import { LANG_LABEL, LANGS, tCount, type StringKey } from '@/shared/texts'
import { Button, C, Field, ltrIn, s } from '@/platform/ui'
import type { FriendInviteHook } from '@/screens/invites/FriendInviteSheet'
import { Choices, Section, SwitchRow, Toggle, useSectionChange } from './SettingsParts'

const WCA_KEYS: Record<WhoCanAdd, StringKey> = { everyone: 'wcaEveryone', contacts: 'wcaContacts', nobody: 'wcaNobody' }

export function ProfileSection({ account }: { account: AccountChanges }) {
  const t = useT()
  const rtl = useRtl()
  const me = useSession((s) => s.me)
  const { refreshMe } = useActions()
  const [name, setName] = useState(me?.displayName ?? '')
  const change = useSectionChange('profile', t)
  // The field follows the saved name whenever the profile's name changes.
  useEffect(() => setName(me?.displayName ?? ''), [me?.displayName])
  const saveName = async () => {
    const ok = await change.run(() => account.updateMe({ displayName: name }), refreshMe)
    // a refused name leaves the saved one on show
    if (!ok) setName(me?.displayName ?? '')
  }
  return (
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
      {change.errorLine}
      <Button title={t('save')} disabled={change.busy || me === null} onPress={() => void saveName()} testID="save-name" />
    </Section>
  )
}

export function FriendInviteSection({ friend }: { friend: FriendInviteHook }) {
  const t = useT()
  const lang = usePreferences((s) => s.lang)
  const invite = friend.invite
  return (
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
  )
}

export function LanguageSection() {
  const t = useT()
  const lang = usePreferences((s) => s.lang)
  const { setLang } = useActions()
  return (
    <Section title={t('language')}>
      <Choices id="lang" items={LANGS} current={lang} label={(l) => LANG_LABEL[l]} onPick={setLang} />
    </Section>
  )
}

export function LowDataSection() {
  const t = useT()
  const rtl = useRtl()
  const lowData = usePreferences((s) => s.lowData)
  const { setLowData } = useActions()
  return (
    <Section>
      <SwitchRow title={t('lowData')} hint={t('lowDataHint')}>
        <Toggle rtl={rtl} value={lowData} onValueChange={setLowData} testID="low-data" />
      </SwitchRow>
    </Section>
  )
}

export function PreviewSection({ account }: { account: AccountChanges }) {
  const t = useT()
  const rtl = useRtl()
  const me = useSession((s) => s.me)
  const { refreshMe } = useActions()
  const change = useSectionChange('preview', t)
  return (
    <Section>
      <SwitchRow title={t('pushPreview')} hint={t('pushPreviewHint')}>
        <Toggle
          rtl={rtl}
          value={me?.pushPreview ?? false}
          disabled={me === null || change.busy}
          onValueChange={(on) => void change.run(() => account.updateMe({ pushPreview: on }), refreshMe)}
          testID="push-preview"
        />
      </SwitchRow>
      {change.errorLine}
    </Section>
  )
}

export function WhoCanAddSection({ account }: { account: AccountChanges }) {
  const t = useT()
  const me = useSession((s) => s.me)
  const { refreshMe } = useActions()
  const change = useSectionChange('whoCanAdd', t)
  return (
    <Section title={`${t('privacy')} · ${t('whoCanAdd')}`}>
      <Choices
        id="wca"
        items={WHO_CAN_ADD}
        current={me?.whoCanAdd ?? null}
        label={(w) => t(WCA_KEYS[w])}
        onPick={(whoCanAdd) => {
          if (me === null || change.busy) return
          void change.run(() => account.updateMe({ whoCanAdd }), refreshMe)
        }}
      />
      {change.errorLine}
    </Section>
  )
}

export function StoryPrivacySection() {
  const t = useT()
  const router = useRouter()
  return (
    <Section title={`${t('privacy')} · ${t('stories')}`}>
      <Button kind="ghost" title={t('storyWhoSees')} onPress={() => router.push(to.storyPrivacy('/settings'))} />
    </Section>
  )
}
