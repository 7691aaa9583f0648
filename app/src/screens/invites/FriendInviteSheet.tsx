// The personal friend invite: `useFriendInvite` and the sheet that shares it.
import { useState, type ReactElement } from 'react'
import { Text } from 'react-native'
import type { FriendInvite } from '@/platform/api/contract/me'
import { useFriendInviteModel } from '@/features/invites/use-friend-invite'
import { useT } from '@/state/hooks'
import { Sheet, shareText, shareWhatsApp, type SheetAction } from '@/platform/ui'
import { C } from '@/platform/ui'

export interface FriendInviteHook {
  invite: FriendInvite | null
  share(): Promise<void>
  failed: boolean
  /** Loading the invite failed and none is in hand (a later share fetches it again). */
  loadFailed: boolean
  /** The share sheet, to be drawn by the screen. */
  sheet: ReactElement | null
}

export function useFriendInvite(): FriendInviteHook {
  const t = useT()
  const { model, state } = useFriendInviteModel()
  const [copied, setCopied] = useState(false)
  const text = state.sheet
  const actions: SheetAction[] = text
    ? [
        {
          id: 'friend-copy',
          label: t('copy'),
          keepOpen: true,
          onPress: () =>
            void navigator.clipboard?.writeText(text).then(
              () => setCopied(true),
              () => {},
            ),
        },
        { id: 'friend-whatsapp', label: t('shareWhatsApp'), onPress: () => shareWhatsApp(text) },
        ...(typeof navigator !== 'undefined' && typeof navigator.share === 'function'
          ? [{ id: 'friend-share', label: t('inviteShare'), onPress: () => void shareText(text) }]
          : []),
      ]
    : []
  const sheet = text ? (
    <Sheet
      visible
      title={t('friendInviteSheet')}
      cancelLabel={t('linkCancel')}
      note={copied ? t('friendInviteCopied') : null}
      actions={actions}
      onClose={() => {
        setCopied(false)
        model?.closeSheet()
      }}
    >
      <Text
        testID="friend-invite-text"
        selectable
        style={{ backgroundColor: C.background, borderRadius: 10, padding: 10, color: C.text, marginBottom: 8 }}
      >
        {text}
      </Text>
    </Sheet>
  ) : null
  return {
    invite: state.invite,
    failed: state.failed,
    loadFailed: state.loadFailed,
    share: () => model?.share() ?? Promise.resolve(),
    sheet,
  }
}
