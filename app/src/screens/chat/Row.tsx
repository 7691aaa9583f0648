// One row of the conversation: a notice line, a day line, or a message bubble.
import { memo } from 'react'
import { Pressable, StyleSheet, Text, View } from 'react-native'
import type { ChatSummary } from '@/platform/api/contract/chats'
import { failedRowOf } from '@/features/chat/actions'
import { messageLinkRisk } from '@/features/chat/links'
import { rowTick, type ChatItem, type DayRow } from '@/features/chat/rows'
import { stickerRefOf } from '@/features/chat/stickers'
import { dayLineFormat, type DayLineFormat } from '@/shared/lib/formats'
import { isViral } from '@/features/moderation/limits'
import { firstStrongDir, isolateLatinRuns, type StringKey } from '@/shared/texts'
import { C, Tick, bubbleInk, type BubbleInk } from '@/platform/ui'
import { Attachment, LONG_PRESS_MS, PendingFile } from './Attachment'
import { CallLogBubble } from './CallLogBubble'
import { SchoolCard } from '@/screens/schools/SchoolCards'
import { cardHidesBody } from '@/features/schools/cards-model'
import { SeenLine, type SeenCount } from './Seen'
import { StructuredCard } from '@/screens/business/StructuredCard'
import type { CardEnv } from '@/features/business/use-chat-commerce'
import { BotKeyboard } from '@/screens/bots/BotKeyboard'
import { messageButtons } from '@/features/bots/bots'
import type { BotButtonsEnv } from '@/features/bots/use-chat-bots'
import { StickerBubble } from './Stickers'
import { isolate } from '@/shared/texts/bidi'

export interface RowEnv {
  t: (key: StringKey, vars?: Record<string, string | number>) => string
  userId: string
  chat: Pick<ChatSummary, 'kind' | 'peerDeliveredSeq' | 'peerReadSeq' | 'mls'>
  lang: string
  progress: Readonly<Record<string, number>>
  /** Full media references of MLS rows, by row id. */
  sealed: ReadonlySet<string>
  onPress(row: ChatItem): void
  onLongPress(row: ChatItem): void
  /** Seen counts of a space's channel, by sequence number. */
  counts: ReadonlyMap<number, SeenCount>
  onSeen(seq: number): void
  /** What the cards of shop messages and group calls do. */
  cards: CardEnv
  /** The buttons under bots' messages. */
  buttons: BotButtonsEnv
}

const CARD_KINDS = new Set(['product', 'invoice', 'group_call', 'order', 'shop_away'])

const NO_BODY_KINDS = new Set(['product', 'invoice', 'order', 'call', 'group_call', 'sticker', 'results'])

function hhmm(iso: string): string {
  const d = new Date(iso)
  if (!Number.isFinite(d.getTime())) return ''
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`
}

// Building a date formatter costs far more than formatting with one: day lines are drawn again as the
// list scrolls, so each language's formatter is made once.
const dayFormats = new Map<string, DayLineFormat>()
function dayFormat(lang: string): DayLineFormat {
  let f = dayFormats.get(lang)
  if (!f) {
    f = dayLineFormat(lang)
    dayFormats.set(lang, f)
  }
  return f
}

/** A day line: the date in the reader's language. */
export const DayLine = memo(function DayLine({ row, lang }: { row: DayRow; lang: string }) {
  const [y, m, d] = row.day.split('-').map(Number)
  const text = dayFormat(lang).format(new Date(y!, m! - 1, d!))
  return (
    <View style={st.dayLine} testID="day-row">
      <Text style={st.dayText}>{text}</Text>
    </View>
  )
})

/** The words under a sticker: the body without its leading emoji, blank when that emoji is all it says. */
function stickerWords(row: ChatItem): string {
  const body = (row.body ?? '').trim()
  const emoji = typeof row.meta?.emoji === 'string' ? row.meta.emoji : ''
  const words = body.replace(/^\p{Extended_Pictographic}\uFE0F?\s*/u, '')
  return emoji && body === emoji ? '' : words
}

function Body({ text, ink }: { text: string; ink: BubbleInk }) {
  const dir = firstStrongDir(text) ?? 'auto'
  return (
    <Text
      testID="body"
      {...({ dir } as object)}
      style={[st.body, colorStyle(ink.text), dir === 'rtl' ? st.bodyRtl : dir === 'ltr' ? st.bodyLtr : null]}
    >
      {dir === 'rtl' ? isolateLatinRuns(text) : text}
    </Text>
  )
}

function MessageRowImpl({ row, env }: { row: ChatItem; env: RowEnv }) {
  const { t } = env
  if (row.kind === 'mls_notice') {
    return (
      <View style={st.noticeLine} testID="notice-row">
        <Text style={st.noticeText}>🔒 {row.body}</Text>
      </View>
    )
  }
  const mine = row.senderId === env.userId
  const ink = bubbleInk(mine)
  const deleted = Boolean(row.deletedAt)
  const sticker = row.kind === 'sticker' && !deleted ? stickerRefOf(row.meta) : null
  const bare = row.kind === 'sticker' && !deleted
  const inkHere = bare ? bubbleInk(false) : ink
  const tick = rowTick(row, env.chat, env.userId)
  const failed = row.local === 'failed' ? failedRowOf(row.failedWhy) : null
  const risk = !mine && row.body && row.kind !== 'sticker' && !deleted ? messageLinkRisk(row.body) : null
  const count = env.counts.get(row.seq)
  const showBody = !deleted && row.body && !NO_BODY_KINDS.has(row.kind) && !cardHidesBody(row)
  return (
    <View style={mine ? st.lineMine : st.lineOther}>
      <Pressable
        testID={`row-${row.id}`}
        {...({ dataSet: { local: row.local ?? '' } } as object)}
        onPress={() => env.onPress(row)}
        onLongPress={() => env.onLongPress(row)}
        delayLongPress={LONG_PRESS_MS}
        // A right click is the pointer's long press: the message's actions, not a menu of the webview.
        {...({
          onContextMenu: (e: { preventDefault(): void }) => {
            e.preventDefault()
            env.onLongPress(row)
          },
        } as object)}
        style={bare ? st.bubbleBare : mine ? st.bubbleMine : st.bubbleOther}
      >
        {env.chat.kind !== 'direct' && !mine && row.senderName ? (
          <Text style={[st.sender, colorStyle(inkHere.accent)]}>{isolate(row.senderName)}</Text>
        ) : null}
        {row.forwards > 0 && !deleted ? (
          <Text style={[st.forwarded, colorStyle(inkHere.muted)]}>
            {isViral(row.forwards) ? `⇉ ${t('forwardedMany')}` : `↪ ${t('forwarded')}`}
          </Text>
        ) : null}
        {deleted ? <Text style={[st.italic, colorStyle(inkHere.muted)]}>⊘ {t('messageDeleted')}</Text> : null}
        {!deleted && row.kind === 'call' ? <CallLogBubble m={row} mine={mine} ink={inkHere} t={t} /> : null}
        {!deleted && row.meta && CARD_KINDS.has(row.kind) ? <StructuredCard m={row} env={env.cards} t={t} /> : null}
        {!deleted ? <SchoolCard m={row} ink={inkHere} lang={env.lang} t={t} /> : null}
        {sticker && typeof row.meta?.unverified === 'string' ? <Text style={st.unverified}>{row.meta.unverified}</Text> : null}
        {sticker ? (
          <StickerBubble
            sticker={sticker}
            words={stickerWords(row)}
            {...(typeof row.meta?.emoji === 'string' ? { emoji: row.meta.emoji } : {})}
            testID="sticker-bubble"
          />
        ) : null}
        {!deleted && row.attachment ? (
          row.local ? (
            <PendingFile
              kind={row.attachment.kind}
              name={row.attachment.name ?? ''}
              progress={row.clientId ? env.progress[row.clientId] : undefined}
              ink={ink}
            />
          ) : (
            <Attachment m={row} mine={mine} sealed={env.sealed.has(row.id)} ink={ink} onLongPress={() => env.onLongPress(row)} />
          )
        ) : null}
        {showBody ? <Body text={row.body!} ink={inkHere} /> : null}
        {risk && risk.level !== 'ok' ? (
          <Text style={[st.note, colorStyle(risk.level === 'danger' ? C.danger : '#B26A00')]}>
            ⚠ {t(risk.level === 'danger' ? 'linkDanger' : 'linkWarn')} ({risk.host})
          </Text>
        ) : null}
        {!deleted && !mine && !row.local ? <Keyboard row={row} buttons={env.buttons} /> : null}
        <View style={st.footer}>
          {row.editedAt && !deleted ? <Text style={[st.small, colorStyle(inkHere.muted)]}>{t('edited')}</Text> : null}
          <Text style={[st.small, colorStyle(inkHere.muted)]}>{hhmm(row.createdAt)}</Text>
          {row.local === 'waiting' ? (
            <Text testID="waiting" accessibilityLabel={t('waiting')} style={[st.small, colorStyle(inkHere.muted)]}>
              ⏱
            </Text>
          ) : null}
          {failed ? (
            <Text testID="failed" style={[st.small, colorStyle(inkHere.danger)]}>
              ⚠ {t(failed.text)}
            </Text>
          ) : null}
          {tick ? (
            <View testID="tick" {...({ dataSet: { tick } } as object)}>
              <Tick seq={row.seq} chat={env.chat} onBubble={!bare} />
            </View>
          ) : null}
        </View>
        {count && !deleted && !row.local ? (
          <SeenLine seen={count.seen} audience={count.audience} mine={mine} onPress={() => env.onSeen(row.seq)} />
        ) : null}
      </Pressable>
    </View>
  )
}

export const MessageRow = memo(MessageRowImpl)

/** A bot's buttons under its message, when the message carries well-formed rows. */
function Keyboard({ row, buttons }: { row: ChatItem; buttons: BotButtonsEnv }) {
  const rows = messageButtons(row.meta)
  if (rows.length === 0) return null
  const waiting = buttons.waiting
  return (
    <BotKeyboard
      rows={rows}
      messageId={row.id}
      waiting={waiting?.messageId === row.id ? waiting.data : null}
      locked={waiting !== null}
      onData={buttons.press}
      onUrl={buttons.openUrl}
    />
  )
}

const colors = new Map<string, object>()
/** A compiled text colour: the rows use a handful of colours, each compiled once. */
function colorStyle(color: string): object {
  let style = colors.get(color)
  if (!style) {
    style = StyleSheet.create({ c: { color } }).c
    colors.set(color, style)
  }
  return style
}

// The styles every row uses, compiled once rather than on every drawing of a row.
const st = StyleSheet.create({
  lineMine: { paddingHorizontal: 10, paddingVertical: 3, alignItems: 'flex-end' },
  lineOther: { paddingHorizontal: 10, paddingVertical: 3, alignItems: 'flex-start' },
  bubbleMine: { maxWidth: '80%', borderRadius: 14, paddingHorizontal: 10, paddingVertical: 6, backgroundColor: C.bubbleOwn, gap: 4 },
  bubbleOther: { maxWidth: '80%', borderRadius: 14, paddingHorizontal: 10, paddingVertical: 6, backgroundColor: C.bubbleOther, gap: 4 },
  bubbleBare: { maxWidth: '80%', borderRadius: 14, paddingHorizontal: 0, paddingVertical: 0, backgroundColor: 'transparent', gap: 4 },
  body: { fontSize: 15, lineHeight: 21 },
  bodyRtl: { writingDirection: 'rtl', textAlign: 'right' },
  bodyLtr: { writingDirection: 'ltr', textAlign: 'left' },
  footer: { flexDirection: 'row', alignItems: 'center', gap: 4, alignSelf: 'flex-end' },
  small: { fontSize: 11 },
  note: { fontSize: 12 },
  sender: { fontSize: 12, fontWeight: '700' },
  forwarded: { fontSize: 12, fontStyle: 'italic' },
  italic: { fontStyle: 'italic' },
  unverified: { color: C.danger, fontSize: 12 },
  dayLine: { alignItems: 'center', paddingVertical: 6 },
  dayText: { fontSize: 12, color: C.muted, backgroundColor: C.surface, paddingHorizontal: 10, paddingVertical: 3, borderRadius: 10 },
  noticeLine: { alignItems: 'center', paddingHorizontal: 24, paddingVertical: 6 },
  noticeText: { color: C.muted, fontSize: 13, textAlign: 'center' },
})
