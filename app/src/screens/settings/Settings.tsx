// The settings screen: profile, friend invites, language, low data, notification previews, privacy,
// the account's devices, blocked people, tools, signing out, deleting the account and the about line.
// Every change is shown only once the server accepted it; a failure shows its text beside the control.
import { ScrollView, View } from 'react-native'
import { useT } from '@/state/hooks'
import { useBack } from '@/shared/routing/navigation'
import { Header, IconBtn, s } from '@/platform/ui'
import { useFriendInvite } from '@/screens/invites/FriendInviteSheet'
import { DeviceUnreadableNotice } from '@/screens/desktop/DeviceUnreadableNotice'
import { AboutLine, AccountEndSection, BlockedSection, DevicesSection, LimitsBanner, ToolsSection } from './AccountSections'
import {
  FriendInviteSection,
  LanguageSection,
  LowDataSection,
  PreviewSection,
  ProfileSection,
  StoryPrivacySection,
  WhoCanAddSection,
} from './ProfileSections'
import { useSettings } from '@/features/settings/use-settings'

export default function Settings() {
  const t = useT()
  const back = useBack('/')
  // The friend invite loads first, then the lists and the profile.
  const friend = useFriendInvite()
  const { account, lists, mlsUnreadable, startNewMlsDevice } = useSettings()

  return (
    <View style={s.screen}>
      <Header title={t('settings')} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <ScrollView contentContainerStyle={{ padding: 14, gap: 12, maxWidth: 720, width: '100%', alignSelf: 'center' }}>
        <DeviceUnreadableNotice t={t} reason={mlsUnreadable} onNewDevice={startNewMlsDevice} />
        <LimitsBanner lists={lists} />
        <ProfileSection account={account} />
        <FriendInviteSection friend={friend} />
        <LanguageSection />
        <LowDataSection />
        <PreviewSection account={account} />
        <WhoCanAddSection account={account} />
        <StoryPrivacySection />
        <DevicesSection account={account} lists={lists} />
        <BlockedSection account={account} lists={lists} />
        <ToolsSection />
        <AccountEndSection account={account} />
        <AboutLine />
      </ScrollView>
      {friend.sheet}
    </View>
  )
}
