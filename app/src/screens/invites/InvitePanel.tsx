// A chat's invite links: make one (shown once), share it, cancel all of them.
import { useState } from 'react'
import { Text, View } from 'react-native'
import type { ChatSummary } from '@/platform/api/contract/chats'
import { useInvitePanel } from '@/features/invites/use-invite-panel'
import { usePlainT, useT } from '@/state/hooks'
import { APP_NAME } from '@/shared/texts'
import { Button, C, shareText } from '@/platform/ui'

export interface InvitePanelProps {
  chat: Pick<ChatSummary, 'id' | 'title'>
}

export default function InvitePanel({ chat }: InvitePanelProps) {
  const t = useT()
  const plain = usePlainT()
  const { state, run } = useInvitePanel(chat.id)
  // Shared by copying (no share sheet): said under the button, since nothing else shows it.
  const [copied, setCopied] = useState<string | null>(null)
  return (
    <View testID="invite-panel" style={{ padding: 14, gap: 8 }}>
      {state.link === null ? (
        <Button title={t('inviteMake')} disabled={state.busy !== null} onPress={() => run('make')} />
      ) : (
        <>
          <Text
            testID="invite-link"
            selectable
            style={{
              fontSize: 13,
              backgroundColor: C.background,
              borderRadius: 10,
              padding: 10,
              color: C.text,
              writingDirection: 'ltr',
              textAlign: 'left',
            }}
          >
            {state.link}
          </Text>
          <Text style={{ color: C.muted }}>{t('inviteOnce')}</Text>
          <Button
            title={t('inviteShare')}
            onPress={() => {
              const link = state.link!
              void shareText(plain('inviteShareText', { title: chat.title, app: APP_NAME, link })).then((how) =>
                setCopied(how === 'copied' ? link : null),
              )
            }}
          />
          {copied === state.link ? (
            <Text testID="invite-copied" style={{ color: C.primary }}>
              {t('friendInviteCopied')}
            </Text>
          ) : null}
        </>
      )}
      <Button kind="ghost" title={t('inviteRevokeAll')} disabled={state.busy !== null} onPress={() => run('revoke')} />
      {state.note ? <Text style={{ color: C.primary }}>{t(state.note)}</Text> : null}
      {state.error ? (
        <Text testID="invite-panel-error" style={{ color: C.danger }}>
          {t(state.error)}
        </Text>
      ) : null}
    </View>
  )
}
