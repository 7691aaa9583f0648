// The console's users tab (find people by phone, lift their limits, limit or ban them) and its log.
import { Text, View } from 'react-native'
import { fmtDate } from '@/shared/lib/formats'
import { limitKindKey, shortDateTime } from '@/features/moderation/limits'
import type { ConsoleActions } from '@/features/moderation/use-admin'
import type { ConsoleState } from '@/features/moderation/use-console'
import { Button, C, Field, ltrIn, type Translate } from '@/platform/ui'
import { Actions, Card, CardAction } from './ModerationParts'
import { isolate } from '@/shared/texts/bidi'

interface TabProps {
  c: ConsoleState
  t: Translate
  lang: string
  rtl: boolean
  actions: ConsoleActions
}

export function UsersTab({ c, t, lang, rtl, actions }: TabProps) {
  return (
    <View style={{ gap: 10 }}>
      <Field
        label={t('findByPhone')}
        value={c.phone}
        onChangeText={c.setPhone}
        placeholder={t('phonePlaceholder')}
        keyboardType="phone-pad"
        inputMode="tel"
        onSubmitEditing={() => void c.search()}
        style={ltrIn(rtl)}
      />
      <Button title={t('search')} onPress={() => void c.search()} testID="user-search" />
      {c.found.map((u) => {
        const banned = u.bannedAt !== null
        const mark = banned ? ` · ${t('banned')}` : u.limits.length > 0 ? ` · ${t('limited')}` : ''
        return (
          <Card key={u.id} testID={`user-${u.id}`}>
            <Text style={{ color: C.text, fontWeight: '700' }}>
              {isolate(u.displayName) || '—'}
              {mark ? <Text style={{ color: banned ? C.danger : C.muted }}>{mark}</Text> : null}
            </Text>
            <Text
              style={[{ color: C.muted }, ltrIn(rtl)]}
            >{`${u.phone} · ${u.platformRole} · ${t('reportedTimes', { n: u.reports })}`}</Text>
            {u.limits.map((l) => {
              const kind = limitKindKey(l.kind)
              return (
                <View key={l.id} style={{ flexDirection: 'row', alignItems: 'center', gap: 8, flexWrap: 'wrap' }}>
                  <Text style={{ color: C.text, flexShrink: 1 }}>
                    {`${kind ? t(kind) : l.kind} · ${t('limitEnds', { date: shortDateTime(l.endsAt, lang) || '—' })}`}
                  </Text>
                  <CardAction label={t('liftLimit')} onPress={() => void c.act(() => actions.liftLimit(l.id))} testID={`lift-${l.id}`} />
                </View>
              )
            })}
            <Actions>
              {banned ? (
                <CardAction label={t('unblock')} onPress={() => void c.act(() => actions.unban(u.id))} testID={`unban-${u.id}`} />
              ) : (
                <>
                  <CardAction label={t('limitDay')} onPress={() => void c.act(() => actions.limitUser(u.id))} testID={`limit-${u.id}`} />
                  <CardAction label={t('banUser')} danger onPress={() => void c.act(() => actions.ban(u.id))} testID={`ban-${u.id}`} />
                </>
              )}
            </Actions>
          </Card>
        )
      })}
    </View>
  )
}

export function AuditTab({ c, lang }: { c: ConsoleState; lang: string }) {
  return (
    <View style={{ gap: 6 }}>
      {c.lists.audit.map((e) => (
        <View
          key={e.id}
          style={{ backgroundColor: C.surface, borderRadius: 10, borderWidth: 1, borderColor: C.line, padding: 10 }}
          testID={`audit-${e.id}`}
        >
          <Text style={{ color: C.text, fontWeight: '600' }}>{`${e.action} · ${e.targetKind}`}</Text>
          <Text style={{ color: C.muted, fontSize: 12 }}>
            {`${e.actorName || 'cli'} · ${fmtDate(lang, e.createdAt, { day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit' })}`}
          </Text>
        </View>
      ))}
    </View>
  )
}
