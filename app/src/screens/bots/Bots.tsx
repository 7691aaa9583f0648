// The user's own bots: making one (its token and signing secret are shown once, here), the list with
// each bot's waiting messages, webhook trouble and group-privacy switch, a new token, deleting, and
// opening a chat with any bot found by its handle. Every failure shows its text in the banner.
import { useState, type ReactNode } from 'react'
import { Pressable, ScrollView, Text, View } from 'react-native'
import type { OwnBot } from '@/platform/api/contract/bots'
import { BOT_HANDLE_FIELD_MAX, BOT_NAME_MAX, botStatusLines } from '@/features/bots/bots-model'
import { useBots } from '@/features/bots/use-bots'
import { useRtl, useT } from '@/state/hooks'
import { useBack } from '@/shared/routing/navigation'
import { Avatar, Banner, Button, C, FIXED, Field, Header, IconBtn, MONO_DATASET, Sheet, ltrIn, s } from '@/platform/ui'
import { Toggle } from '@/screens/settings/SettingsParts'
import { isolate } from '@/shared/texts/bidi'

type BotSheet = { kind: 'token' | 'delete'; bot: OwnBot } | null

export default function Bots() {
  const t = useT()
  const rtl = useRtl()
  const back = useBack('/settings')
  const [sheet, setSheet] = useState<BotSheet>(null)
  const {
    list,
    notice,
    box,
    copied,
    handle,
    setHandle,
    name,
    setName,
    find,
    setFind,
    create,
    openBot,
    findAndOpen,
    setPrivacy,
    newToken,
    remove,
    copy,
  } = useBots()

  const ltr = ltrIn(rtl)
  return (
    <View style={s.screen} testID="bots-screen">
      <Header title={t('bots')} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <ScrollView contentContainerStyle={{ padding: 14, gap: 12, maxWidth: 720, width: '100%', alignSelf: 'center' }}>
        <Text style={s.muted}>{t('botsHint')}</Text>
        <Banner text={notice ? t(notice.key) : null} kind={notice?.kind} testID="bots-banner" />

        {box ? (
          <View testID="token-box" style={{ backgroundColor: FIXED.warnGround, borderRadius: 12, padding: 12, gap: 6 }}>
            <Text style={[{ color: FIXED.warnText, fontWeight: '700' }, ltr]}>@{box.handle}</Text>
            <Text style={{ color: FIXED.warnText }}>{t('botTokenOnce')}</Text>
            <Secret value={box.token} testID="bot-token" rtl={rtl} />
            {box.signingSecret ? (
              <>
                <Text style={{ color: FIXED.warnText }}>{t('botSigningSecretOnce')}</Text>
                <Secret value={box.signingSecret} testID="bot-signing-secret" rtl={rtl} />
              </>
            ) : null}
            <Button kind="ghost" title={copied ? t('tokenCopied') : t('copyToken')} onPress={copy} testID="copy-token" />
          </View>
        ) : null}

        <Card title={t('newBot')}>
          <Field
            label={t('botHandleLabel')}
            value={handle}
            onChangeText={setHandle}
            maxLength={BOT_HANDLE_FIELD_MAX}
            placeholder={t('botHandleHint', { suffix: '…_bot' })}
            autoCapitalize="none"
            autoCorrect={false}
            style={ltr}
            testID="bot-handle"
          />
          <Field label={t('botNameLabel')} value={name} onChangeText={setName} maxLength={BOT_NAME_MAX} testID="bot-name" />
          <Button title={t('createBot')} onPress={() => void create()} disabled={handle.trim() === ''} testID="create-bot" />
        </Card>

        {list === null ? null : list.length === 0 ? (
          <Text style={[s.muted, { textAlign: 'center' }]}>{t('noBots')}</Text>
        ) : (
          list.map((bot) => (
            <View
              key={bot.id}
              testID={`bot-${bot.handle}`}
              style={{ backgroundColor: C.surface, borderRadius: 12, borderWidth: 1, borderColor: C.line, padding: 12, gap: 8 }}
            >
              <View style={{ flexDirection: 'row', alignItems: 'center', gap: 10 }}>
                <Avatar name={bot.name || bot.handle} size={38} />
                <View style={{ flex: 1, minWidth: 0, alignItems: 'flex-start' }}>
                  <Text style={{ color: C.text, fontWeight: '700' }}>{isolate(bot.name)}</Text>
                  <Text style={[s.muted, ltr]}>@{bot.handle}</Text>
                </View>
              </View>
              {botStatusLines(bot).map((line) => (
                <Text key={line.key} testID={`bot-line-${line.key}`} style={{ color: line.danger ? C.danger : C.muted, fontSize: 13 }}>
                  {t(line.key, line.vars)}
                </Text>
              ))}
              <View style={{ flexDirection: 'row', alignItems: 'center', gap: 10 }}>
                <View style={{ flex: 1 }}>
                  <Text style={{ color: C.text, fontWeight: '600' }}>{t('groupPrivacy')}</Text>
                  <Text style={s.muted}>{t('groupPrivacyHint')}</Text>
                </View>
                <Toggle
                  rtl={rtl}
                  value={bot.groupPrivacy}
                  onValueChange={(on) => setPrivacy(bot, on)}
                  accessibilityLabel={t('groupPrivacy')}
                  testID={`privacy-${bot.handle}`}
                />
              </View>
              <View style={{ flexDirection: 'row', flexWrap: 'wrap', gap: 16 }}>
                <Action label={t('openBotChat')} onPress={() => openBot(bot.id)} testID={`open-${bot.handle}`} />
                <Action label={t('newToken')} onPress={() => setSheet({ kind: 'token', bot })} testID={`token-${bot.handle}`} />
                <Action label={t('deleteBot')} danger onPress={() => setSheet({ kind: 'delete', bot })} testID={`delete-${bot.handle}`} />
              </View>
            </View>
          ))
        )}

        <Card title={t('findBot')}>
          <Field
            value={find}
            onChangeText={setFind}
            placeholder={t('findBotPlaceholder', { example: '@school_news_bot' })}
            accessibilityLabel={t('findBot')}
            autoCapitalize="none"
            autoCorrect={false}
            style={ltr}
            testID="find-bot"
          />
          <Button kind="ghost" title={t('openBotChat')} onPress={findAndOpen} disabled={find.trim() === ''} testID="find-bot-open" />
        </Card>
      </ScrollView>

      {sheet?.kind === 'token' ? (
        <Sheet
          visible
          title={`@${sheet.bot.handle}`}
          note={t('newTokenConfirm')}
          cancelLabel={t('cancel')}
          onClose={() => setSheet(null)}
          actions={[{ id: 'confirm-new-token', label: t('newToken'), onPress: () => newToken(sheet.bot) }]}
        />
      ) : null}
      {sheet?.kind === 'delete' ? (
        <Sheet
          visible
          title={t('deleteBotConfirm', { name: sheet.bot.name || sheet.bot.handle })}
          cancelLabel={t('cancel')}
          onClose={() => setSheet(null)}
          actions={[{ id: 'confirm-delete-bot', label: t('deleteBot'), danger: true, onPress: () => remove(sheet.bot) }]}
        />
      ) : null}
    </View>
  )
}

function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <View style={{ backgroundColor: C.surface, borderRadius: 12, borderWidth: 1, borderColor: C.line, padding: 12 }}>
      <Text style={[s.label, { marginBottom: 10 }]}>{title}</Text>
      {children}
    </View>
  )
}

/** A token or secret: selectable, fixed-width, left to right. */
function Secret({ value, testID, rtl }: { value: string; testID: string; rtl: boolean }) {
  return (
    <Text
      selectable
      testID={testID}
      {...({ dataSet: MONO_DATASET } as object)}
      style={[{ color: FIXED.warnText, fontFamily: 'monospace', fontSize: 13 }, ltrIn(rtl)]}
    >
      {value}
    </Text>
  )
}

function Action({ label, onPress, danger, testID }: { label: string; onPress: () => void; danger?: boolean; testID?: string }) {
  return (
    <Pressable role="button" onPress={onPress} testID={testID} style={{ paddingVertical: 6 }}>
      <Text style={{ color: danger ? C.danger : C.primary, fontWeight: '600' }}>{label}</Text>
    </Pressable>
  )
}
