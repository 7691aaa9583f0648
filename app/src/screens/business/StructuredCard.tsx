// The card of a structured message in the conversation: a product, an invoice, an order, a shop's
// automatic away answer or a group-call line. A message without a well-formed meta draws nothing.
// Order and invoice buttons disable themselves while their change runs; a refused change shows its
// text under the card.
import { memo, useState, type ReactNode } from 'react'
import { Pressable, Text, View } from 'react-native'
import type { OrderStatus } from '@/platform/api/contract/shops'
import {
  cardLine,
  cardOf,
  canMarkPaid,
  groupCallLine,
  INVOICE_STATUS_TEXT,
  orderActions,
  ORDER_STATUS_TEXT,
} from '@/features/business/cards-model'
import type { CardEnv } from '@/features/business/use-chat-commerce'
import type { ChatItem } from '@/features/chat/rows'
import { fmtPrice } from '@/shared/lib/formats'
import { errorKey, type StringKey } from '@/shared/texts'
import { C, fmtDuration } from '@/platform/ui'
import { isolate } from '@/shared/texts/bidi'

type T = (key: StringKey, vars?: Record<string, string | number>) => string

export interface StructuredCardProps {
  m: Pick<ChatItem, 'id' | 'kind' | 'meta' | 'senderId' | 'senderName'>
  env: CardEnv
  t: T
}

const TONES = { primary: C.primary, accent: C.accentText, success: C.success, muted: C.muted } as const

function StructuredCardImpl({ m, env, t }: StructuredCardProps) {
  const card = cardOf(m)
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  if (!card) return null

  const run = (change: () => Promise<void>) => {
    if (busy) return
    setBusy(true)
    setError(null)
    change()
      .catch((err: unknown) => setError(t(errorKey(err))))
      .finally(() => setBusy(false))
  }
  const price = (n: number | null) => fmtPrice(n, t)

  let body: ReactNode = null
  switch (card.kind) {
    case 'group_call': {
      const line = groupCallLine(card.meta, m, env.userId)
      body = line.live ? (
        <View style={{ gap: 8 }}>
          <Text style={st.text}>📞 {t('callStartedBy', { name: line.byMe ? t('callYou') : isolate(line.name) })}</Text>
          <CardButton label={t('callJoin')} onPress={env.joinCall} testID="card-call-join" />
        </View>
      ) : (
        <Text style={st.text}>📞 {t('callEndedAfter', { d: fmtDuration(line.durationMs) })}</Text>
      )
      break
    }
    case 'product':
      body = (
        <View style={{ gap: 4 }}>
          <Shop name={card.meta.org} verified={card.meta.verified} icon="🛍 " />
          <Text style={[st.text, { fontSize: 16, fontWeight: '700', alignSelf: 'flex-start' }]}>{isolate(card.meta.name)}</Text>
          <Text style={{ color: C.primary, fontWeight: '600' }}>{price(card.meta.priceIqd)}</Text>
        </View>
      )
      break
    case 'shop_away':
      body = (
        <Text style={{ color: C.muted }}>
          🌙 {t('awayAuto')} · {isolate(card.meta.org)}
        </Text>
      )
      break
    case 'invoice': {
      const meta = card.meta
      const status = INVOICE_STATUS_TEXT[meta.status]
      body = (
        <View style={{ gap: 4 }}>
          <Text style={[st.text, { fontWeight: '700' }]}>
            🧾 {t('invoice')} · {t('invoiceNo', { n: meta.number })}
          </Text>
          <Shop name={meta.org} verified={meta.verified} />
          <Lines lines={meta.lines} price={price} />
          <Total label={t('total')} value={price(meta.total)} />
          {meta.note ? <Text style={[st.text, { alignSelf: 'flex-start' }]}>{meta.note}</Text> : null}
          <Text testID="card-status" style={{ color: TONES[status.tone], fontWeight: '700' }}>
            {t(status.key)}
          </Text>
          {canMarkPaid(m, meta.status, env.userId) ? (
            <CardButton label={t('markPaid')} busy={busy} onPress={() => run(() => env.markPaid(m.id))} testID="card-mark-paid" />
          ) : null}
          <Text style={{ color: C.muted, fontSize: 11 }}>{t('invoiceNote')}</Text>
        </View>
      )
      break
    }
    case 'order': {
      const meta = card.meta
      const status = ORDER_STATUS_TEXT[meta.status]
      const actions = orderActions(meta.status, env.shop, env.userId)
      const move = (to: OrderStatus) => run(() => env.setOrderStatus(meta.orderId, to))
      body = (
        <View style={{ gap: 4 }}>
          <Text style={[st.text, { fontWeight: '700' }]}>🛒 {t('orderNo', { n: meta.number })}</Text>
          <Shop name={meta.org} verified={false} />
          <Lines lines={meta.lines} price={price} />
          <Total label={t('total')} value={price(meta.totalIqd)} />
          {meta.note ? <Text style={[st.text, { alignSelf: 'flex-start' }]}>📝 {meta.note}</Text> : null}
          <Text style={{ color: C.muted, fontSize: 12 }}>{t('orderCash')}</Text>
          <Text testID="card-status" style={{ color: TONES[status.tone], fontWeight: '700' }}>
            {t(status.key)}
          </Text>
          {actions.length > 0 ? (
            <View style={{ flexDirection: 'row', flexWrap: 'wrap', gap: 8 }}>
              {actions.map((a) => (
                <CardButton
                  key={a.to}
                  label={t(a.label)}
                  danger={a.style === 'danger'}
                  busy={busy}
                  onPress={() => move(a.to)}
                  testID={`card-order-${a.to}`}
                />
              ))}
            </View>
          ) : null}
        </View>
      )
      break
    }
  }
  return (
    <View testID={`card-${card.kind}`} style={st.card}>
      {body}
      {error ? (
        <Text testID="card-error" role="alert" style={{ color: C.danger, fontSize: 13 }}>
          {error}
        </Text>
      ) : null}
    </View>
  )
}

export const StructuredCard = memo(StructuredCardImpl)

function Shop({ name, verified, icon = '' }: { name: string; verified: boolean; icon?: string }) {
  return (
    <Text style={{ color: C.muted, fontSize: 13, alignSelf: 'flex-start' }}>
      {icon}
      {isolate(name)}
      {verified ? <Text style={{ color: C.primary }}> ✔</Text> : null}
    </Text>
  )
}

function Lines({ lines, price }: { lines: { name: string; qty: number; priceIqd: number }[]; price: (n: number | null) => string }) {
  return (
    <View style={{ gap: 2 }}>
      {lines.map((line, i) => {
        const { text, amount } = cardLine(line)
        return (
          <View key={i} style={{ flexDirection: 'row', justifyContent: 'space-between', gap: 12 }}>
            <Text style={[st.text, { flexShrink: 1 }]}>{text}</Text>
            <Text style={st.text}>{amount === null ? '—' : price(amount)}</Text>
          </View>
        )
      })}
    </View>
  )
}

function Total({ label, value }: { label: string; value: string }) {
  return (
    <View
      style={{ flexDirection: 'row', justifyContent: 'space-between', gap: 12, borderTopWidth: 1, borderTopColor: C.line, paddingTop: 4 }}
    >
      <Text style={[st.text, { fontWeight: '700' }]}>{label}</Text>
      <Text style={[st.text, { fontWeight: '700' }]}>{value}</Text>
    </View>
  )
}

function CardButton({
  label,
  onPress,
  danger,
  busy,
  testID,
}: {
  label: string
  onPress: () => void
  danger?: boolean
  busy?: boolean
  testID?: string
}) {
  return (
    <Pressable
      role="button"
      disabled={busy}
      aria-disabled={busy}
      onPress={onPress}
      testID={testID}
      style={{
        paddingHorizontal: 14,
        paddingVertical: 8,
        borderRadius: 10,
        borderWidth: 1,
        borderColor: danger ? C.danger : C.primary,
        backgroundColor: danger ? 'transparent' : C.primary,
        opacity: busy ? 0.6 : 1,
        alignItems: 'center',
      }}
    >
      <Text style={{ color: danger ? C.danger : C.primaryText, fontWeight: '600' }}>{label}</Text>
    </Pressable>
  )
}

const st = {
  card: { backgroundColor: C.surface, borderWidth: 1, borderColor: C.line, borderRadius: 12, padding: 10, gap: 6, minWidth: 220 },
  text: { color: C.text },
} as const
