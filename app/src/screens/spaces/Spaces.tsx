// The user's spaces: the list, the new-space form, the ways to the verified channels, the school
// set-up and the directory, and joining a space or chat by its link.
import { useRouter } from 'expo-router'
import { Pressable, ScrollView, Text, View } from 'react-native'
import { canCreateSpace, SPACE_KINDS } from '@/features/spaces/spaces-model'
import { useSpaces } from '@/features/spaces/use-spaces'
import { to } from '@/shared/routing/routes'
import { isolate, tCount } from '@/shared/texts'
import { Button, C, Chip, Field, Header, IconBtn, VerifyPill, s } from '@/platform/ui'
import JoinByLink from '@/screens/invites/JoinByLink'
import { Card, Chips, LinkRow, SectionTitle, kindIcon, kindText } from './parts'

export default function Spaces() {
  const { t, rtl, lang, back, list, formOpen, toggleForm, form, edit, busy, error, create, openJoined } = useSpaces()
  const router = useRouter()
  const start = rtl ? 'right' : 'left'

  return (
    <View style={s.screen}>
      <Header
        title={t('spaces')}
        left={<IconBtn label={t('back')} onPress={back} testID="back" />}
        right={<IconBtn label="＋" onPress={toggleForm} testID="new-space" />}
      />
      <ScrollView contentContainerStyle={{ paddingBottom: 24 }}>
        {formOpen ? (
          <Card testID="new-space-form">
            <SectionTitle text={t('newSpace')} rtl={rtl} />
            <Chips>
              {SPACE_KINDS.map((kind) => (
                <Chip
                  key={kind}
                  testID={`kind-${kind}`}
                  label={`${kindIcon(kind)} ${kindText(t, kind)}`}
                  on={form.kind === kind}
                  onPress={() => edit({ kind })}
                />
              ))}
            </Chips>
            <View style={{ height: 4 }} />
            <Field label={t('spaceName')} value={form.name} onChangeText={(name) => edit({ name })} maxLength={120} />
            <Field label={t('city')} value={form.city} onChangeText={(city) => edit({ city })} maxLength={60} />
            {form.kind === 'syndicate' ? (
              <Field label={t('profession')} value={form.profession} onChangeText={(profession) => edit({ profession })} maxLength={80} />
            ) : null}
            <Field
              label={t('description')}
              value={form.description}
              onChangeText={(description) => edit({ description })}
              maxLength={500}
              multiline
            />
            <Button title={t('create')} disabled={busy || !canCreateSpace(form)} onPress={() => void create()} testID="create-space" />
            {error ? (
              <Text testID="new-space-error" style={{ color: C.danger, textAlign: start }}>
                {t(error)}
              </Text>
            ) : null}
          </Card>
        ) : null}

        <Card>
          <LinkRow rtl={rtl} testID="to-channels" text={`✔ ${t('verifiedChannels')}`} onPress={() => router.push('/channels')} />
          <LinkRow
            rtl={rtl}
            testID="to-school-setup"
            text={`🏫 ${t('schoolSetup')}`}
            hint={t('schoolSetupHint')}
            onPress={() => router.push(to.schoolSetup())}
          />
          <LinkRow rtl={rtl} testID="to-directory" text={`🔎 ${t('directory')}`} onPress={() => router.push('/directory')} />
        </Card>

        <View style={{ paddingHorizontal: 14, paddingTop: 18, paddingBottom: 6 }}>
          <SectionTitle text={t('mySpaces')} rtl={rtl} />
        </View>
        {list.length === 0 ? (
          <Text testID="no-spaces" style={[s.muted, { paddingHorizontal: 14, textAlign: start }]}>
            {t('noSpaces')}
          </Text>
        ) : (
          list.map((space) => (
            <Pressable
              key={space.id}
              testID={`space-${space.id}`}
              onPress={() => router.push(to.org(space.id))}
              style={[s.row, { gap: 10 }]}
            >
              <View
                style={{
                  width: 44,
                  height: 44,
                  borderRadius: 14,
                  backgroundColor: C.background,
                  alignItems: 'center',
                  justifyContent: 'center',
                }}
              >
                <Text style={{ fontSize: 22 }}>{kindIcon(space.kind)}</Text>
              </View>
              <View style={{ flex: 1, minWidth: 0, gap: 3 }}>
                <Text numberOfLines={1} style={{ color: C.text, fontWeight: '600', fontSize: 15, textAlign: start }}>
                  {isolate(space.name)}
                </Text>
                <Text numberOfLines={1} style={[s.muted, { textAlign: start }]}>
                  {kindText(t, space.kind) +
                    (space.city ? ` · ${isolate(space.city)}` : '') +
                    ` · ${tCount(lang, 'members', space.memberCount)}`}
                </Text>
              </View>
              <VerifyPill status={space.verifyStatus} t={t} />
            </Pressable>
          ))
        )}

        <JoinByLink onOpen={openJoined} />
      </ScrollView>
    </View>
  )
}
