// The signed-out entry: the sign-in by phone number and development code, the way to linking, and
// the language row. Inside the desktop shell the linking screen opens on top of it once.
import { useLocalSearchParams, useRouter } from 'expo-router'
import { useEffect, useState } from 'react'
import { Image, Pressable, ScrollView, Text, View } from 'react-native'
import { isDesktop } from '@/platform/desktop/bridge'
import { useActions, usePreferences, useRtl, useT } from '@/state'
import { APP_NAME, LANG_LABEL, LANGS } from '@/shared/texts'
import { Button, C, Field, ltrIn, s } from '@/platform/ui'
import signInIcon from '../../../assets/images/sign-in-icon.png'
import { useLogin } from '@/features/login/use-login'
import { useStartScreen } from '@/state/use-start-screen'

// The linking screen is opened for the first showing of this screen only: going back from linking
// shows the phone sign-in.
let linkingOpened = false

/** The screen's picture for the next start is taken this long after it shows. */
const PICTURE_DELAY_MS = 1000

export default function Login() {
  const app = useActions()
  const currentLang = usePreferences((s) => s.lang)
  const t = useT()
  const rtl = useRtl()
  const router = useRouter()
  const params = useLocalSearchParams()
  const { state, flow } = useLogin()

  // Inside the shell the first showing opens linking on top: that screen is the start's, not this one.
  const [first] = useState(() => !(isDesktop && !linkingOpened))
  const untouched = state.phase === 'number' && state.phone === '' && !state.busy && state.error === null
  // Pictured a moment after it shows, once its icon has arrived.
  useStartScreen('login', first, untouched, currentLang, PICTURE_DELAY_MS)

  useEffect(() => {
    if (Object.keys(params).length > 0) router.replace('/login')
    if (isDesktop && !linkingOpened) {
      linkingOpened = true
      router.push('/link-device')
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, when first shown
  }, [])

  return (
    <ScrollView style={s.screen} testID="login-screen" contentContainerStyle={{ flexGrow: 1, justifyContent: 'center' }}>
      <View style={{ padding: 24, alignItems: 'center', gap: 10, width: '100%', maxWidth: 440, alignSelf: 'center' }}>
        <Image source={signInIcon as never} accessibilityLabel={APP_NAME} style={{ width: 88, height: 88, borderRadius: 20 }} />
        <Text role="heading" style={{ fontSize: 24, fontWeight: '800', color: C.text, textAlign: 'center' }}>
          {t('welcome')}
        </Text>
        <Text style={{ fontSize: 15, color: C.muted, textAlign: 'center', marginBottom: 12 }}>{t('tagline')}</Text>
        <View style={{ alignSelf: 'stretch' }}>
          {state.phase === 'number' ? (
            <>
              <Field
                label={t('phoneLabel')}
                placeholder={t('phonePlaceholder')}
                keyboardType="phone-pad"
                inputMode="tel"
                value={state.phone}
                onChangeText={flow.setPhone}
                onSubmitEditing={() => void flow.sendCode()}
                style={ltrIn(rtl)}
                testID="phone"
              />
              {state.error ? (
                <Text role="alert" style={s.error} testID="error">
                  {t(state.error)}
                </Text>
              ) : null}
              <Button title={t('sendCode')} disabled={state.busy} onPress={() => void flow.sendCode()} testID="send-code" />
              <View style={{ height: 16 }} />
              <Button kind="ghost" title={t('linkWithPhone')} onPress={() => router.push('/link-device')} testID="link-with-phone" />
              <Text style={[s.muted, { textAlign: 'center', marginTop: 8 }]}>{t('linkWithPhoneHint')}</Text>
            </>
          ) : (
            <>
              <Text style={[s.muted, ltrIn(rtl), { marginBottom: 10 }]} testID="sent-to">
                {state.sentTo}
              </Text>
              <Field
                label={t('codeLabel')}
                keyboardType="number-pad"
                inputMode="numeric"
                maxLength={6}
                value={state.code}
                onChangeText={flow.setCode}
                onSubmitEditing={() => void flow.verify()}
                // The code phase opens once the code is on its way: the digits typed next belong here.
                autoFocus
                style={{ textAlign: 'center', letterSpacing: 8, fontSize: 22, writingDirection: 'ltr' }}
                testID="code"
              />
              {state.devCode ? (
                <Text style={{ color: C.accentText, marginBottom: 10, textAlign: 'center' }} testID="dev-code">
                  {t('devCodeHint', { code: state.devCode })}
                </Text>
              ) : null}
              {state.error ? (
                <Text role="alert" style={s.error} testID="error">
                  {t(state.error)}
                </Text>
              ) : null}
              <Button title={t('verify')} disabled={!flow.canVerify()} onPress={() => void flow.verify()} testID="verify" />
              <View style={{ height: 16 }} />
              <Button kind="ghost" title={t('changeNumber')} onPress={flow.changeNumber} testID="change-number" />
            </>
          )}
        </View>
        <View style={{ flexDirection: 'row', alignItems: 'center', gap: 18, marginTop: 24 }}>
          {LANGS.map((lang) => (
            <Pressable
              key={lang}
              role="button"
              aria-selected={lang === currentLang}
              onPress={() => app.setLang(lang)}
              testID={`lang-${lang}`}
            >
              <Text
                style={{
                  fontSize: 15,
                  color: lang === currentLang ? C.primary : C.muted,
                  fontWeight: lang === currentLang ? '700' : '400',
                }}
              >
                {LANG_LABEL[lang]}
              </Text>
            </Pressable>
          ))}
        </View>
      </View>
    </ScrollView>
  )
}
