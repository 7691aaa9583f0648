// A chat's members: roles, mutes, removing, adding people and bots. MLS groups change their members
// through the chat engine (their membership lives in the group's commits).
import { useRouter } from 'expo-router'
import { useState } from 'react'
import { Pressable, ScrollView, Text, View } from 'react-native'
import type { ChatMember } from '@/platform/api/contract/members'
import { canAddBots, canAddMembers, memberActions } from '@/features/members/member-actions'
import { useMembers } from '@/features/members/use-members'
import { useRtl, useSession, useT } from '@/state/hooks'
import { to } from '@/shared/routing/routes'
import { LRI, PDI, isolate } from '@/shared/texts'
import { Avatar, Banner, Button, C, Field, Header, IconBtn, Sheet, ltrIn, s } from '@/platform/ui'

export default function Members({ chatId }: { chatId: string }) {
  const userId = useSession((s) => s.userId)
  const t = useT()
  const rtl = useRtl()
  const router = useRouter()
  const { summary, chat, model, state } = useMembers(chatId)
  const [bot, setBot] = useState('')
  const [sheetFor, setSheetFor] = useState<ChatMember | null>(null)
  const actions = sheetFor && userId ? memberActions(chat, userId, sheetFor) : []

  return (
    <View style={s.screen}>
      <Header
        title={t('membersTitle')}
        sub={summary ? isolate(summary.title) : undefined}
        left={<IconBtn label={t('back')} onPress={() => router.replace(to.chat(chatId))} testID="back" />}
        right={canAddMembers(chat) ? <IconBtn label="＋" onPress={() => void model.togglePanel()} testID="add-members" /> : null}
      />
      <Banner kind="error" text={state.error ? t(state.error) : null} testID="members-error" />
      <Banner text={state.info ? t(state.info) : null} testID="members-info" />
      <ScrollView contentContainerStyle={{ paddingBottom: 24 }}>
        {canAddBots(chat) ? (
          <View style={{ padding: 14, gap: 6 }}>
            <Field
              label={`🤖 ${t('addBot')}`}
              placeholder={t('findBotPlaceholder', { example: '@quiz_bot' })}
              autoCapitalize="none"
              autoCorrect={false}
              value={bot}
              onChangeText={setBot}
              style={ltrIn(rtl)}
            />
            <Button
              kind="ghost"
              title={t('addBot')}
              disabled={bot.trim() === '' || state.busy}
              onPress={() => void model.addBot(bot).then((ok) => ok && setBot(''))}
            />
          </View>
        ) : null}
        {chat.mls ? <Text style={[s.muted, { padding: 14 }]}>{t('groupE2eNote')}</Text> : null}
        {state.panelOpen ? (
          <View testID="add-panel" style={{ borderBottomWidth: 1, borderBottomColor: C.line, paddingBottom: 10 }}>
            {(state.candidates ?? []).map((c) => {
              const on = state.selected.includes(c.id)
              return (
                <Pressable
                  key={c.id}
                  role="checkbox"
                  aria-checked={on}
                  testID={`candidate-${c.id}`}
                  onPress={() => model.toggleSelected(c.id)}
                  style={[s.row, { gap: 10 }]}
                >
                  <Avatar name={c.displayName || '?'} size={36} />
                  <Text style={{ flex: 1, color: C.text, textAlign: rtl ? 'right' : 'left' }}>{isolate(c.displayName) || c.phone}</Text>
                  <Text style={{ fontSize: 20, color: on ? C.primary : C.muted }}>{on ? '☑' : '☐'}</Text>
                </Pressable>
              )
            })}
            <View style={{ paddingHorizontal: 14, paddingTop: 10 }}>
              <Button title={t('add')} disabled={state.busy} onPress={() => void model.addSelected()} />
            </View>
          </View>
        ) : null}
        {state.members.map((m) => (
          <Pressable key={m.id} testID={`member-${m.id}`} onPress={() => setSheetFor(m)} style={[s.row, { gap: 10 }]}>
            <Avatar name={m.displayName || m.phone} size={38} />
            <View style={{ flex: 1, minWidth: 0 }}>
              <Text numberOfLines={1} style={{ color: C.text, fontWeight: '600', textAlign: rtl ? 'right' : 'left' }}>
                {isolate(m.displayName) || m.phone}
                {m.verified ? <Text style={{ color: C.primary }}> ✔</Text> : null}
              </Text>
              {m.bot ? (
                <Text style={s.muted}>{`🤖 ${t('botLabel')} · ${LRI}@${m.bot.handle}${PDI}`}</Text>
              ) : (
                <Text style={[s.muted, ltrIn(rtl)]}>{m.phone}</Text>
              )}
            </View>
            {m.role === 'owner' ? <Text style={{ color: C.accentText, fontSize: 16 }}>★</Text> : null}
            {m.role === 'admin' ? <Text style={{ fontSize: 12, fontWeight: '700', color: C.accentText }}>{t('admin')}</Text> : null}
          </Pressable>
        ))}
      </ScrollView>
      <Sheet
        visible={actions.length > 0}
        title={sheetFor ? isolate(sheetFor.displayName) || sheetFor.phone : null}
        cancelLabel={t('cancel')}
        onClose={() => setSheetFor(null)}
        actions={actions.map((a) => ({
          id: `action-${a.key}`,
          label: t(a.key),
          danger: a.danger,
          onPress: () => void model.act(sheetFor!, a),
        }))}
      />
    </View>
  )
}
