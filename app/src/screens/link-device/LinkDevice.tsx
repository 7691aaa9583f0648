// The desktop as a new device: the link code as a QR code with its countdown, then the history
// arriving, then sign-in. The run itself lives in `LinkDeviceFlow`.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react'
import { ActivityIndicator, ScrollView, Text, useWindowDimensions, View } from 'react-native'
import { isDesktop } from '@/platform/desktop/bridge'
import { nativeLinkKeys } from '@/features/link/native-keys'
import { LinkDeviceFlow, linkDeviceView, type LinkDeviceDeps } from '@/features/link/link-device-model'
import { linkAsNewDevice, newDeviceE2E, thisDeviceName, thisPlatform } from '@/features/link/new-device'
import { useLinkServer } from '@/features/link/use-link-server'
import type { LinkKeys } from '@/features/link/native-keys'
import { useActions, usePreferences, useT } from '@/state'
import { useStartScreen } from '@/state/use-start-screen'
import { useBack } from '@/shared/routing/navigation'
import { Button, C, fmtDuration, fmtSize, Header, IconBtn, QrCode, s } from '@/platform/ui'

export interface LinkDeviceProps {
  /** Back action; back in the history, else "/login". */
  onBack?: () => void
  /** The key holder; the shell's by default. */
  keys?: LinkKeys
}

export default function LinkDevice({ onBack, keys = nativeLinkKeys }: LinkDeviceProps) {
  const app = useActions()
  const t = useT()
  const back = useBack('/login')
  const { width } = useWindowDimensions()
  const server = useLinkServer()
  const flow = useMemo(() => {
    const deps: LinkDeviceDeps = {
      run: (cb) =>
        linkAsNewDevice({
          server,
          e2e: newDeviceE2E(),
          keys,
          name: thisDeviceName(),
          platform: thisPlatform(),
          ...cb,
        }),
      signIn: app.signIn,
      endSession: (token) => server.endSession(token),
    }
    return new LinkDeviceFlow(deps)
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one flow per screen
  }, [])
  const snapshot = useSyncExternalStore(flow.subscribe, flow.getSnapshot)
  const [now, setNow] = useState(() => Date.now())

  useEffect(() => {
    flow.start()
    const tick = setInterval(() => setNow(Date.now()), 1000)
    return () => {
      clearInterval(tick)
      flow.leave()
    }
  }, [flow])

  const view = linkDeviceView(snapshot, now, width)
  const lang = usePreferences((p) => p.lang)
  // Inside the shell a signed-out start opens here: pictured as it first shows, before a code (a picture
  // of a code would show a stale one). Elsewhere the sign-in form is the start's screen.
  useStartScreen('link-device', true, isDesktop && view.kind === 'starting', lang)
  let body
  switch (view.kind) {
    case 'error':
      body = (
        <>
          <Text role="alert" style={{ color: C.danger, textAlign: 'center', fontSize: 15 }} testID="link-error">
            {t(view.text)}
          </Text>
          {view.text === 'linkNeedsApp' ? (
            // Trying again cannot help where nothing can link: the way on is the phone-number sign-in.
            <Button title={t('back')} onPress={onBack ?? back} testID="link-back" />
          ) : (
            <Button title={t('tryAgain')} onPress={() => flow.tryAgain()} testID="try-again" />
          )}
        </>
      )
      break
    case 'historyFailed':
      body = (
        <>
          <Text style={{ fontSize: 18, fontWeight: '700', color: C.text }}>{t('linkDone')}</Text>
          <Text style={{ color: C.text, textAlign: 'center' }}>{t('linkHistoryFailed')}</Text>
          <Button title={t('linkConfirm')} onPress={() => flow.confirm()} testID="link-confirm" />
        </>
      )
      break
    case 'receiving':
      body = (
        <>
          <ActivityIndicator color={C.primary} size="large" />
          <Text style={{ color: C.text, textAlign: 'center' }} testID="link-receiving">
            {view.line.key === 'linkReceivingHistory'
              ? t('linkReceivingHistory', { done: fmtSize(view.line.done), total: fmtSize(view.line.total) })
              : t('linkDone')}
          </Text>
          <Button kind="ghost" title={t('linkSkipHistory')} onPress={() => flow.skipHistory()} testID="link-skip" />
        </>
      )
      break
    case 'code':
      body = (
        <>
          <Text style={{ fontSize: 16, textAlign: 'center', color: C.text }}>{t('linkScanHint')}</Text>
          <QrCode value={view.url} size={view.qrSize} label={t('linkScanTitle')} />
          <Text style={s.muted} testID="link-renews">
            {t('linkCodeRenews', { time: fmtDuration(view.renewsInMs) })}
          </Text>
          <View style={{ flexDirection: 'row', alignItems: 'center', gap: 8 }}>
            <ActivityIndicator color={C.primary} size="small" />
            <Text style={s.muted}>{t('linkWaitingPhone')}</Text>
          </View>
        </>
      )
      break
    default:
      body = <ActivityIndicator color={C.primary} size="large" testID="link-starting" />
  }

  return (
    <View style={s.screen} testID="link-device-screen">
      <Header title={t('linkWithPhone')} left={<IconBtn label={t('back')} onPress={onBack ?? back} testID="back" />} />
      <ScrollView contentContainerStyle={{ padding: 20, gap: 14, alignItems: 'center' }}>{body}</ScrollView>
    </View>
  )
}
