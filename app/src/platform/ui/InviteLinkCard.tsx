import { useState } from 'react'
import { Text, View } from 'react-native'
import { APP_NAME } from '@/shared/texts/brand'
import { Button } from './Button'
import { QrCode } from './QrCode'
import { shareText, shareWhatsApp } from './share'
import { C, ltrIn, s } from './theme'
import type { Translate } from './types'

export interface InviteLinkCardProps {
  link: string
  /** The caption: what the link is for. */
  what: string
  t: Translate
  /** The lookup for text that leaves the page (`usePlainT`): the share text goes to other apps. */
  plain: Translate
  rtl: boolean
}

/** An invite link as a caption, a QR code, the link itself, a hint and two ways to share it. */
export function InviteLinkCard({ link, what, t, plain, rtl }: InviteLinkCardProps) {
  // The Latin name in every language: the receiver may read any of them.
  const share = plain('linkShareNeutral', { app: APP_NAME, link })
  const [copied, setCopied] = useState(false)
  return (
    <View style={{ backgroundColor: C.background, borderRadius: 12, padding: 12, gap: 10, alignItems: 'center' }}>
      <Text style={[s.label, { alignSelf: 'stretch' }]}>{what}</Text>
      <QrCode value={link} size={200} label={what} />
      <Text selectable style={[{ fontSize: 13, color: C.text, alignSelf: 'stretch' }, ltrIn(rtl)]}>
        {link}
      </Text>
      <Text style={s.muted}>{t('inviteScanHint')}</Text>
      <View style={{ flexDirection: 'row', gap: 10, alignSelf: 'stretch' }}>
        <View style={{ flex: 1 }}>
          <Button title={t('shareWhatsApp')} onPress={() => shareWhatsApp(share)} />
        </View>
        <View style={{ flex: 1 }}>
          <Button title={t('inviteShare')} kind="ghost" onPress={() => void shareText(share).then((how) => setCopied(how === 'copied'))} />
        </View>
      </View>
      {copied ? (
        <Text testID="invite-copied" style={{ color: C.primary }}>
          {t('friendInviteCopied')}
        </Text>
      ) : null}
    </View>
  )
}
