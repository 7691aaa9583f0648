// The console's verification tab: spaces and channels waiting for verification with the documents
// they sent, and names close to a verified one.
import { Image, Pressable, Text, View } from 'react-native'
import type { NameFlag, PendingChannel, PendingSpace } from '@/platform/api/contract/moderation'
import { useDocumentImage } from '@/features/moderation/use-documents'
import type { ConsoleActions } from '@/features/moderation/use-admin'
import type { ConsoleState } from '@/features/moderation/use-console'
import { tCount } from '@/shared/texts'
import { CATEGORY_ICON, CATEGORY_KEY, C, KIND_KEY, ltrIn, type ChannelCategory, type SpaceKind, type Translate } from '@/platform/ui'
import { Actions, Card, CardAction, SectionLabel } from './ModerationParts'
import { isolate } from '@/shared/texts/bidi'

const has = <K extends string>(table: Readonly<Record<K, unknown>>, key: string | null): key is K =>
  key !== null && Object.prototype.hasOwnProperty.call(table, key)

function DocImage({ fileId }: { fileId: string }) {
  const source = useDocumentImage(fileId)
  return (
    <View
      style={{ height: 160, borderRadius: 8, backgroundColor: C.background, borderWidth: 1, borderColor: C.line }}
      testID={`doc-${fileId}`}
    >
      {source ? <Image source={{ uri: source.uri }} resizeMode="contain" style={{ height: 160, width: '100%' }} /> : null}
    </View>
  )
}

interface TabProps {
  c: ConsoleState
  t: Translate
  lang: string
  rtl: boolean
  actions: ConsoleActions
}

function Decision({
  c,
  t,
  decide,
  id,
}: {
  c: ConsoleState
  t: Translate
  decide: (d: 'verified' | 'rejected') => Promise<unknown>
  id: string
}) {
  return (
    <Actions>
      <CardAction label={t('approve')} onPress={() => void c.act(() => decide('verified'))} testID={`approve-${id}`} />
      <CardAction label={t('reject')} danger onPress={() => void c.act(() => decide('rejected'))} testID={`reject-${id}`} />
    </Actions>
  )
}

function SpaceCard({ space, c, t, lang, actions }: TabProps & { space: PendingSpace }) {
  const kind = has(KIND_KEY, space.kind) ? t(KIND_KEY[space.kind as SpaceKind]) : space.kind
  // The city and the owner's name are the users' words, in any script: isolated, they cannot pull the
  // count or the separators into their own direction.
  const line = [
    kind + (space.city ? ` · ${isolate(space.city)}` : ''),
    tCount(lang, 'members', space.memberCount),
    isolate(space.ownerName),
  ]
    .filter((part) => part !== '')
    .join(' · ')
  return (
    <Card testID={`space-${space.id}`}>
      <Text style={{ color: C.text, fontWeight: '700' }}>{isolate(space.name)}</Text>
      <Text style={{ color: C.muted }}>{line}</Text>
      {space.note ? <Text style={{ color: C.text, fontStyle: 'italic' }}>{`“${space.note}”`}</Text> : null}
      {space.docs.map((id) => (
        <DocImage key={id} fileId={id} />
      ))}
      <Decision c={c} t={t} id={space.id} decide={(d) => actions.verifySpace(space.id, d)} />
    </Card>
  )
}

function ChannelCard({ channel, c, t, lang, rtl, actions }: TabProps & { channel: PendingChannel }) {
  const category = has(CATEGORY_KEY, channel.category) ? (channel.category as ChannelCategory) : null
  const parts = [tCount(lang, 'subscribers', channel.memberCount), isolate(channel.ownerName)].filter((part) => part !== '')
  const line =
    (category ? `${CATEGORY_ICON[category]} ${t(CATEGORY_KEY[category])} · ` : channel.category ? `${channel.category} · ` : '') +
    parts.join(' · ')
  return (
    <Card testID={`channel-${channel.id}`}>
      <Text style={{ color: C.text, fontWeight: '700' }}>{isolate(channel.title)}</Text>
      {channel.handle ? <Text style={[{ color: C.muted }, ltrIn(rtl)]}>{`@${channel.handle}`}</Text> : null}
      <Text style={{ color: C.muted }}>{line}</Text>
      {channel.note ? <Text style={{ color: C.text, fontStyle: 'italic' }}>{`“${channel.note}”`}</Text> : null}
      {channel.similar.map((s) => (
        <Text
          key={`${s.name}-${s.label}`}
          style={{ color: C.danger }}
        >{`⚠ ${isolate(s.name)} · ${t('similarTo', { name: isolate(s.label) })}`}</Text>
      ))}
      {channel.docs.map((id) => (
        <View key={id} style={{ gap: 4 }}>
          <DocImage fileId={id} />
          <Pressable role="link" onPress={() => void c.open(() => actions.openDocument(id))} testID={`open-doc-${id}`}>
            <Text style={{ color: C.primary, fontWeight: '600' }}>{`📄 ${t('openDocument')}`}</Text>
          </Pressable>
        </View>
      ))}
      <Decision c={c} t={t} id={channel.id} decide={(d) => actions.verifyChannel(channel.id, d)} />
    </Card>
  )
}

function FlagCard({ flag, c, t, actions }: TabProps & { flag: NameFlag }) {
  const channel = flag.kind === 'channel'
  return (
    <Card testID={`flag-${flag.id}`}>
      <Text style={{ color: C.text, fontWeight: '700' }}>{`${channel ? '📢' : '🏢'} ${isolate(flag.name)}`}</Text>
      <Text style={{ color: C.danger }}>{`⚠ ${t('similarTo', { name: flag.similarName })}`}</Text>
      {flag.byName ? <Text style={{ color: C.muted }}>{flag.byName}</Text> : null}
      <Actions>
        <CardAction
          label={t('nameFlagFine')}
          onPress={() => void c.act(() => actions.resolveNameFlag(flag.id, 'dismissed'))}
          testID={`flag-fine-${flag.id}`}
        />
        {channel ? (
          <CardAction
            label={t('closeChat')}
            danger
            onPress={() => void c.act(() => actions.closeImpostor(flag))}
            testID={`flag-close-${flag.id}`}
          />
        ) : (
          <CardAction
            label={t('nameFlagHandled')}
            onPress={() => void c.act(() => actions.resolveNameFlag(flag.id, 'actioned'))}
            testID={`flag-handled-${flag.id}`}
          />
        )}
      </Actions>
    </Card>
  )
}

export function VerifyTab(props: TabProps) {
  const { c, t } = props
  const { spaces, channels, flags } = c.lists
  return (
    <View style={{ gap: 10 }}>
      <SectionLabel text={t('spaces')} />
      {spaces.map((space) => (
        <SpaceCard key={space.id} {...props} space={space} />
      ))}
      <SectionLabel text={t('adminChannels')} />
      {channels.map((channel) => (
        <ChannelCard key={channel.id} {...props} channel={channel} />
      ))}
      <SectionLabel text={t('similarNames')} />
      {flags.length === 0 ? (
        <Text style={{ color: C.muted }}>{t('noNameFlags')}</Text>
      ) : (
        flags.map((flag) => <FlagCard key={flag.id} {...props} flag={flag} />)
      )}
    </View>
  )
}
