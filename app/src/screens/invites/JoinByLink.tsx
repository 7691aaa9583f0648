// Pasting an invite link, checking it, its preview and joining.
import { Text, View } from 'react-native'
import { useJoinByLink } from '@/features/invites/use-join-by-link'
import { usePreferences, useRtl, useT } from '@/state/hooks'
import { Button, C, Field, ROLE_KEY, ltrIn, type MemberRole } from '@/platform/ui'
import { tCount } from '@/shared/texts'
import { isolate } from '@/shared/texts/bidi'

export interface JoinByLinkProps {
  /** Opens the route of the joined chat or space. */
  onOpen(to: string): void
  /** A pending invite's path: checked once at once. */
  initial?: string
}

export default function JoinByLink({ onOpen, initial }: JoinByLinkProps) {
  const lang = usePreferences((s) => s.lang)
  const rtl = useRtl()
  const t = useT()
  const { model, state, join } = useJoinByLink(initial, onOpen)
  const shown = state.preview
  // User texts keep their own direction but stand at the page's start edge.
  const start = rtl ? 'right' : 'left'
  return (
    <View testID="join-by-link" style={{ padding: 14, gap: 6 }}>
      <Field
        label={t('joinByLink')}
        placeholder={t('pasteLink')}
        autoCapitalize="none"
        autoCorrect={false}
        value={state.text}
        onChangeText={(text) => model.edit(text)}
        style={ltrIn(rtl)}
      />
      <Button kind="ghost" title={t('inviteCheck')} disabled={!model.canCheck()} onPress={() => void model.check()} />
      {state.error ? (
        <Text testID="invite-error" style={{ color: C.danger }}>
          {t(state.error)}
        </Text>
      ) : null}
      {shown?.kind === 'chat' ? (
        <View testID="invite-preview" style={{ gap: 6, paddingTop: 6 }}>
          <Text style={{ fontWeight: '700', color: C.text, fontSize: 16, textAlign: start }}>{isolate(shown.preview.title)}</Text>
          <Text style={{ color: C.muted }}>
            {tCount(lang, shown.preview.kind === 'channel' ? 'subscribers' : 'members', shown.preview.memberCount) +
              (shown.preview.alreadyMember ? ` · ${t('alreadyMember')}` : '')}
          </Text>
          <Button title={t(shown.preview.alreadyMember ? 'openChat' : 'join')} disabled={state.busy} onPress={() => void join()} />
        </View>
      ) : null}
      {shown?.kind === 'org' ? (
        <View testID="invite-preview" style={{ gap: 6, paddingTop: 6 }}>
          <Text style={{ fontWeight: '700', color: C.text, fontSize: 16, textAlign: start }}>
            {isolate(shown.preview.org)}
            {shown.preview.verified ? <Text style={{ color: C.primary }}> ✔</Text> : null}
          </Text>
          <Text style={{ color: C.muted }}>
            {[
              t(ROLE_KEY[shown.preview.role as MemberRole] ?? 'roleMember'),
              shown.preview.className || null,
              shown.preview.studentName ? t('parentOf', { name: shown.preview.studentName }) : null,
            ]
              .filter(Boolean)
              .join(' · ')}
          </Text>
          {!shown.preview.verified ? <Text style={{ fontSize: 12, color: C.accentText }}>{t('fakeWarning')}</Text> : null}
          <Button title={t('join')} disabled={state.busy} onPress={() => void join()} />
        </View>
      ) : null}
    </View>
  )
}
