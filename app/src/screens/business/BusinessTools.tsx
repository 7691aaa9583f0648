// A shop's settings screen: for the space's owner and admins the address, map link, opening hours
// and away message; for all of the shop's staff the quick replies and the chat labels. The settings
// card offers nothing to save until the shop's settings have loaded: a failed load shows its error
// with a retry, never an empty form whose save would wipe what the shop has stored.
import { useEffect, useState, type ReactNode } from 'react'
import { ActivityIndicator, Pressable, ScrollView, Text, TextInput, View } from 'react-native'
import type { AwayMode, QuickReply, ShopLabel } from '@/api/contract/shops'
import type { Space } from '@/api/contract/spaces'
import { DAY_KEYS } from '@/business/hours'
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
  settingsFailed,
  settingsLoaded,
  settingsLoading,
  settingsToSave,
  withQuickReply,
  type SettingsState,
} from '@/business/settings-model'
import { LABEL_COLORS, LABEL_INK, type LabelColor } from '@/business/shop'
import { usePreferences, useRtl, useT } from '@/state/hooks'
import { useBack } from '@/routing/navigation'
import { useResources } from '@/state/resources'
import { to } from '@/routing/routes'
import { errorKey, type StringKey } from '@/texts'
import { Banner, Button, C, Field, Header, IconBtn, ltrIn, s } from '@/ui'
import { Choices } from '@/screens/settings/SettingsParts'

const AWAY_KEYS: Record<AwayMode, StringKey> = { off: 'awayOff', closed: 'awayClosed', always: 'awayAlways' }
const MANAGERS = ['owner', 'admin']

// The banner keeps a text key, so that it follows a change of language.
type Notice = { kind: 'info' | 'error'; key: StringKey } | null

export default function BusinessTools({ orgId }: { orgId: string }) {
  const t = useT()
  const rtl = useRtl()
  const lang = usePreferences((p) => p.lang)
  const { shops } = useResources()
  const back = useBack(to.org(orgId))
  const [space, setSpace] = useState<Pick<Space, 'name' | 'myRole'> | null>(null)
  const [settings, setSettings] = useState<SettingsState>(settingsLoading)
  const [replies, setReplies] = useState<QuickReply[]>([])
  const [labels, setLabels] = useState<ShopLabel[]>([])
  const [notice, setNotice] = useState<Notice>(null)
  const [replyTitle, setReplyTitle] = useState('')
  const [replyBody, setReplyBody] = useState('')
  const [labelName, setLabelName] = useState('')
  const [labelColor, setLabelColor] = useState<LabelColor>('green')
  const [saving, setSaving] = useState(false)

  const fail = (err: unknown) => setNotice({ kind: 'error', key: errorKey(err) })

  const loadSettings = () => {
    setSettings(settingsLoading)
    shops.business(orgId).then(
      (loaded) => setSettings(settingsLoaded(loaded)),
      (err: unknown) => {
        setSettings(settingsFailed(err))
        fail(err)
      },
    )
  }

  useEffect(() => {
    shops.space(orgId).then(setSpace, fail)
    loadSettings()
    shops.quickReplies(orgId).then(setReplies, () => {})
    shops.labels(orgId).then(setLabels, () => {})
    // once per shop
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [orgId])

  const save = () => {
    const body = settingsToSave(settings)
    if (!body || saving) return
    setSaving(true)
    setNotice(null)
    shops
      .saveBusiness(orgId, body)
      .then((saved) => {
        setSettings(settingsLoaded(saved))
        setNotice({ kind: 'info', key: 'saved' })
      }, fail)
      .finally(() => setSaving(false))
  }

  const addReply = () => {
    const reply = newQuickReply(replyTitle, replyBody)
    if (!reply) return
    shops.addQuickReply(orgId, reply).then((made) => {
      setReplies((list) => withQuickReply(list, made, lang))
      setReplyTitle('')
      setReplyBody('')
    }, fail)
  }
  const removeReply = (id: string) =>
    shops.removeQuickReply(orgId, id).then(() => setReplies((list) => list.filter((r) => r.id !== id)), fail)

  const addLabel = () => {
    const name = labelName.trim()
    if (!name) return
    shops.addLabel(orgId, { name, color: labelColor }).then((made) => {
      setLabels((list) => [...list, made])
      setLabelName('')
    }, fail)
  }
  const removeLabel = (id: string) => shops.removeLabel(orgId, id).then(() => setLabels((list) => list.filter((l) => l.id !== id)), fail)

  const ltr = ltrIn(rtl)
  const manager = space !== null && MANAGERS.includes(space.myRole ?? '')
  return (
    <View style={s.screen} testID="business-tools">
      <Header title={t('businessTools')} sub={space?.name ?? ''} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <ScrollView contentContainerStyle={{ padding: 14, gap: 12, maxWidth: 720, width: '100%', alignSelf: 'center' }}>
        <Banner text={notice ? t(notice.key) : null} kind={notice?.kind} testID="business-banner" />

        {manager ? (
          <Card>
            {settings.status === 'loading' ? (
              <ActivityIndicator color={C.primary} testID="settings-loading" />
            ) : settings.status === 'failed' ? (
              <View style={{ gap: 8 }} testID="settings-failed">
                <Text style={{ color: C.danger, textAlign: 'center' }}>{t(errorKey(settings.error))}</Text>
                <Button kind="ghost" title={t('retry')} onPress={loadSettings} testID="settings-retry" />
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
                <Button title={t('save')} onPress={save} disabled={saving} testID="settings-save" />
              </View>
            )}
          </Card>
        ) : null}

        <Text style={s.muted}>{t('labelsStaffOnly')}</Text>

        <Card title={t('quickReplies')}>
          {replies.length === 0 ? <Text style={s.muted}>{t('noQuickReplies')}</Text> : null}
          {replies.map((reply) => (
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
              <Pressable role="button" onPress={() => void removeReply(reply.id)} testID={`remove-reply-${reply.title}`}>
                <Text style={{ color: C.danger }}>{t('remove')}</Text>
              </Pressable>
            </View>
          ))}
          <View style={{ marginTop: 10 }}>
            <Field
              value={replyTitle}
              onChangeText={setReplyTitle}
              placeholder={t('quickReplyTitle')}
              maxLength={QUICK_REPLY_TITLE_MAX}
              testID="reply-title"
            />
            <Field
              value={replyBody}
              onChangeText={setReplyBody}
              placeholder={t('quickReplyBody')}
              maxLength={QUICK_REPLY_BODY_MAX}
              multiline
              testID="reply-body"
            />
            <Button
              kind="ghost"
              title={t('add')}
              onPress={addReply}
              disabled={newQuickReply(replyTitle, replyBody) === null}
              testID="add-reply"
            />
          </View>
        </Card>

        <Card title={t('chatLabels')}>
          {labels.length === 0 ? <Text style={s.muted}>{t('noLabels')}</Text> : null}
          <View style={{ flexDirection: 'row', flexWrap: 'wrap', gap: 8 }}>
            {labels.map((label) => (
              <Pressable
                key={label.id}
                role="button"
                onPress={() => void removeLabel(label.id)}
                testID={`label-${label.name}`}
                style={{ backgroundColor: LABEL_INK[label.color].bg, borderRadius: 14, paddingHorizontal: 10, paddingVertical: 5 }}
              >
                <Text style={{ color: LABEL_INK[label.color].text, fontWeight: '600' }}>{`${label.name}  ✕`}</Text>
              </Pressable>
            ))}
          </View>
          <View style={{ marginTop: 10 }}>
            <Field
              value={labelName}
              onChangeText={setLabelName}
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
                  onPress={() => setLabelColor(color)}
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
            <Button kind="ghost" title={t('add')} onPress={addLabel} disabled={labelName.trim() === ''} testID="add-label" />
          </View>
        </Card>
      </ScrollView>
    </View>
  )
}

function Card({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <View style={{ backgroundColor: C.surface, borderRadius: 12, borderWidth: 1, borderColor: C.line, padding: 12 }}>
      {title ? <Text style={[s.label, { marginBottom: 10 }]}>{title}</Text> : null}
      {children}
    </View>
  )
}
