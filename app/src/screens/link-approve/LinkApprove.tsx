// A signed-in page approves another device: its code is scanned or pasted, the device reviewed, the
// approval sealed and the history sent.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react'
import { ActivityIndicator, ScrollView, Text, View } from 'react-native'
import { approvingE2E } from '@/features/link/approve'
import { platformKey } from '@/features/link/error-key'
import { useLinkServer } from '@/features/link/use-link-server'
import { useRtl, useSession, useT } from '@/state'
import { useBack } from '@/shared/routing/navigation'
import { Button, C, Field, fmtSize, Header, IconBtn, s } from '@/platform/ui'
import { ApproveScreenFlow, type ApproveScreenState } from '@/features/link/approve-model'
import { CameraScan } from './CameraScan'
import type { Translate } from '@/platform/ui'

import { isolate } from '@/shared/texts/bidi'

function workingLine(t: Translate, state: Extract<ApproveScreenState, { kind: 'working' }>): string {
  const p = state.progress
  if (p.step === 'groups') return t('linkAddingChats', { done: String(p.done), total: String(p.total) })
  if (p.step === 'history') return t('linkSendingHistory', { size: fmtSize(p.bytes) })
  return t('linkWaitingDevice')
}

export default function LinkApprove() {
  const userId = useSession((s) => s.userId)
  const t = useT()
  const rtl = useRtl()
  const back = useBack('/settings')
  const server = useLinkServer()
  const flow = useMemo(
    () => new ApproveScreenFlow({ server, userId: userId ?? '', e2e: approvingE2E(userId ?? '') }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one flow per screen
    [],
  )
  const state = useSyncExternalStore(flow.subscribe, flow.getSnapshot)
  const [pasted, setPasted] = useState('')
  useEffect(() => () => flow.leave(), [flow])

  let body
  switch (state.kind) {
    case 'scan':
      body = (
        <>
          <Text style={{ color: C.text, textAlign: 'center', fontSize: 15 }}>{t('linkPointCamera')}</Text>
          <CameraScan onCode={(text) => void flow.handleText(text)} note={t('linkCameraNeeded')} />
          <View style={{ alignSelf: 'stretch' }}>
            <Field
              label={t('linkPasteLabel')}
              autoCapitalize="none"
              autoCorrect={false}
              value={pasted}
              onChangeText={setPasted}
              style={{ writingDirection: 'ltr', textAlign: rtl ? 'right' : 'left' }}
              testID="link-paste"
            />
            <Button
              kind="ghost"
              title={t('linkConfirm')}
              disabled={pasted.trim() === ''}
              onPress={() => void flow.handleText(pasted)}
              testID="link-paste-go"
            />
          </View>
          {state.notACode ? (
            <Text role="alert" style={[s.error, { textAlign: 'center' }]} testID="link-not-a-code">
              {t('linkNotACode')}
            </Text>
          ) : null}
        </>
      )
      break
    case 'review': {
      const platform = platformKey(state.details.platform)
      body = (
        <>
          <Text role="heading" style={{ fontSize: 20, fontWeight: '700', textAlign: 'center', color: C.text }} testID="link-review">
            {t('linkConfirmTitle', { name: isolate(state.details.name) })}
          </Text>
          {platform ? <Text style={s.muted}>{t(platform)}</Text> : null}
          <Text style={{ color: C.text, textAlign: 'center' }}>{t('linkConfirmHint')}</Text>
          <View style={{ alignSelf: 'stretch', gap: 10 }}>
            <Button title={t('linkConfirm')} onPress={() => void flow.approve()} testID="link-approve" />
            <Button kind="ghost" title={t('linkCancel')} onPress={() => void flow.refuse().then(back)} testID="link-refuse" />
          </View>
        </>
      )
      break
    }
    case 'working':
      body = (
        <>
          <ActivityIndicator color={C.primary} size="large" />
          <Text style={{ color: C.text, textAlign: 'center' }} testID="link-working">
            {workingLine(t, state)}
          </Text>
        </>
      )
      break
    case 'done':
      body = (
        <>
          <Text style={{ fontSize: 20, fontWeight: '700', color: C.text }} testID="link-done">
            {t('linkDone')}
          </Text>
          <Text style={{ color: C.text, textAlign: 'center' }}>
            {t('linkDoneVia', { via: t(state.via === 'lan' ? 'linkViaLan' : 'linkViaRelay') })}
          </Text>
          <Button title={t('settings')} onPress={back} testID="link-back-settings" />
        </>
      )
      break
    case 'error':
      body = (
        <>
          <Text role="alert" style={{ color: C.danger, textAlign: 'center', fontSize: 15 }} testID="link-error">
            {t(state.text)}
          </Text>
          <Button title={t('tryAgain')} onPress={flow.tryAgain} testID="try-again" />
        </>
      )
  }

  return (
    <View style={s.screen}>
      <Header title={t('linkDevice')} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <ScrollView contentContainerStyle={{ padding: 20, gap: 14, alignItems: 'center', maxWidth: 520, width: '100%', alignSelf: 'center' }}>
        {body}
      </ScrollView>
    </View>
  )
}
