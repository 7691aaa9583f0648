// The business tools' sections, each drawn from the screen's model: the shop's settings (a spinner
// while they load, the error with a retry when they failed), the quick replies and the chat labels.
import type { ReactNode } from 'react'
import { ActivityIndicator, Pressable, Text, TextInput, View } from 'react-native'
import type { AwayMode } from '@/platform/api/contract/shops'
import { DAY_KEYS } from '@/features/business/hours'
import {
  ADDRESS_MAX,
  AWAY_MODES,
  AWAY_TEXT_MAX,
  LABEL_NAME_MAX,
  MAP_URL_MAX,
  QUICK_REPLY_BODY_MAX,
  QUICK_REPLY_TITLE_MAX,
  TIME_FIELD_MAX,
  editHours,
  editSettings,
  newQuickReply,
} from '@/features/business/settings-model'
import { LABEL_COLORS, LABEL_INK } from '@/features/business/shop'
import type { BusinessToolsModel } from '@/features/business/use-business-tools'
import { errorKey, type StringKey } from '@/shared/texts'
import { Button, C, Field, ltrIn, s } from '@/platform/ui'
import { Choices } from '@/screens/settings/SettingsParts'

const AWAY_KEYS: Record<AwayMode, StringKey> = { off: 'awayOff', closed: 'awayClosed', always: 'awayAlways' }

function Card({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <View style={{ backgroundColor: C.surface, borderRadius: 12, borderWidth: 1, borderColor: C.line, padding: 12 }}>
      {title ? <Text style={[s.label, { marginBottom: 10 }]}>{title}</Text> : null}
      {children}
    </View>
  )
}

export function ShopSettings({ m }: { m: BusinessToolsModel }) {
  const { t, settings, setSettings } = m
  const ltr = ltrIn(m.rtl)
  return (
    <Card>
      {settings.status === 'loading' ? (
        <ActivityIndicator color={C.primary} testID="settings-loading" />
      ) : settings.status === 'failed' ? (
        <View style={{ gap: 8 }} testID="settings-failed">
          <Text style={{ color: C.danger, textAlign: 'center' }}>{t(errorKey(settings.error))}</Text>
          <Button kind="ghost" title={t('retry')} onPress={m.loadSettings} testID="settings-retry" />
        </View>
      ) : (
        <View testID="settings-form">
          <Field
            label={t('shopAddress')}
            value={settings.form.address}
            onChangeText={(address) => setSettings((st) => editSettings(st, { address }))}
            maxLength={ADDRESS_MAX}
            testID="shop-address"
          />
          <Field
            label={t('mapLink')}
            value={settings.form.mapUrl}
            onChangeText={(mapUrl) => setSettings((st) => editSettings(st, { mapUrl }))}
            maxLength={MAP_URL_MAX}
            keyboardType="url"
            autoCapitalize="none"
            autoCorrect={false}
            style={ltr}
            testID="map-link"
          />
          <Text style={s.label}>{t('openingHours')}</Text>
          <Text style={[s.muted, { marginBottom: 8 }]}>{t('hoursHint')}</Text>
          {DAY_KEYS.map((key, day) => (
            <View key={key} style={{ flexDirection: 'row', alignItems: 'center', gap: 8, marginBottom: 6 }}>
              <Text style={{ flex: 1, color: C.text }}>{t(key)}</Text>
              {(['open', 'close'] as const).map((field) => (
                <TextInput
                  key={field}
                  value={settings.form.hours[day]?.[field] ?? ''}
                  onChangeText={(text) => setSettings((st) => editHours(st, day, field, text))}
                  placeholder={t(field === 'open' ? 'hoursOpen' : 'hoursClose')}
                  placeholderTextColor={C.muted}
                  maxLength={TIME_FIELD_MAX}
                  aria-label={`${t(key)} ${t(field === 'open' ? 'hoursOpen' : 'hoursClose')}`}
                  testID={`hours-${day}-${field}`}
                  style={[s.input, { width: 84, paddingVertical: 8, writingDirection: 'ltr', textAlign: 'center' }]}
                />
              ))}
            </View>
          ))}
          <Text style={[s.label, { marginTop: 8 }]}>{t('awayMessage')}</Text>
          <Choices
            id="away"
            items={AWAY_MODES}
            current={settings.form.awayMode}
            label={(mode) => t(AWAY_KEYS[mode])}
            onPick={(awayMode) => setSettings((st) => editSettings(st, { awayMode }))}
          />
          {settings.form.awayMode !== 'off' ? (
            <View style={{ marginTop: 8 }}>
              <Field
                value={settings.form.awayText}
                onChangeText={(awayText) => setSettings((st) => editSettings(st, { awayText }))}
                placeholder={t('awayText')}
                maxLength={AWAY_TEXT_MAX}
                multiline
                testID="away-text"
              />
            </View>
          ) : null}
          <Text style={[s.muted, { marginVertical: 8 }]}>{t('awayHint')}</Text>
          <Button title={t('save')} onPress={m.save} disabled={m.saving} testID="settings-save" />
        </View>
      )}
    </Card>
  )
}

export function QuickReplies({ m }: { m: BusinessToolsModel }) {
  const { t } = m
  return (
    <Card title={t('quickReplies')}>
      {m.replies.length === 0 ? <Text style={s.muted}>{t('noQuickReplies')}</Text> : null}
      {m.replies.map((reply) => (
        <View
          key={reply.id}
          testID={`reply-${reply.title}`}
          style={{
            flexDirection: 'row',
            alignItems: 'flex-start',
            gap: 8,
            paddingVertical: 6,
            borderBottomWidth: 1,
            borderBottomColor: C.line,
          }}
        >
          <View style={{ flex: 1 }}>
            <Text style={{ color: C.text, fontWeight: '700' }}>{reply.title}</Text>
            <Text style={{ color: C.text }}>{reply.body}</Text>
          </View>
          <Pressable role="button" onPress={() => void m.removeReply(reply.id)} testID={`remove-reply-${reply.title}`}>
            <Text style={{ color: C.danger }}>{t('remove')}</Text>
          </Pressable>
        </View>
      ))}
      <View style={{ marginTop: 10 }}>
        <Field
          value={m.replyTitle}
          onChangeText={m.setReplyTitle}
          placeholder={t('quickReplyTitle')}
          maxLength={QUICK_REPLY_TITLE_MAX}
          testID="reply-title"
        />
        <Field
          value={m.replyBody}
          onChangeText={m.setReplyBody}
          placeholder={t('quickReplyBody')}
          maxLength={QUICK_REPLY_BODY_MAX}
          multiline
          testID="reply-body"
        />
        <Button
          kind="ghost"
          title={t('add')}
          onPress={m.addReply}
          disabled={newQuickReply(m.replyTitle, m.replyBody) === null}
          testID="add-reply"
        />
      </View>
    </Card>
  )
}

export function ChatLabels({ m }: { m: BusinessToolsModel }) {
  const { t, labelColor } = m
  return (
    <Card title={t('chatLabels')}>
      {m.labels.length === 0 ? <Text style={s.muted}>{t('noLabels')}</Text> : null}
      <View style={{ flexDirection: 'row', flexWrap: 'wrap', gap: 8 }}>
        {m.labels.map((label) => (
          <Pressable
            key={label.id}
            role="button"
            onPress={() => void m.removeLabel(label.id)}
            testID={`label-${label.name}`}
            style={{ backgroundColor: LABEL_INK[label.color].bg, borderRadius: 14, paddingHorizontal: 10, paddingVertical: 5 }}
          >
            <Text style={{ color: LABEL_INK[label.color].text, fontWeight: '600' }}>{`${label.name}  ✕`}</Text>
          </Pressable>
        ))}
      </View>
      <View style={{ marginTop: 10 }}>
        <Field
          value={m.labelName}
          onChangeText={m.setLabelName}
          placeholder={t('labelName')}
          maxLength={LABEL_NAME_MAX}
          testID="label-name"
        />
        <View style={{ flexDirection: 'row', gap: 10, marginBottom: 12 }}>
          {LABEL_COLORS.map((color) => (
            <Pressable
              key={color}
              role="radio"
              aria-checked={color === labelColor}
              aria-label={color}
              onPress={() => m.setLabelColor(color)}
              testID={`label-color-${color}`}
              style={{
                width: 30,
                height: 30,
                borderRadius: 15,
                backgroundColor: LABEL_INK[color].bg,
                borderColor: LABEL_INK[color].text,
                borderWidth: color === labelColor ? 3 : 1,
              }}
            />
          ))}
        </View>
        <Button kind="ghost" title={t('add')} onPress={m.addLabel} disabled={m.labelName.trim() === ''} testID="add-label" />
      </View>
    </Card>
  )
}
