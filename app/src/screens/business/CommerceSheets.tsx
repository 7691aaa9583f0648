// The chat menu's product and invoice sheets (plain direct chats of a shop's staff). The product
// sheet sends one product's card. The invoice sheet counts products, one more per press, and sends
// them as one invoice: of one shop only (once an item is counted, only that shop's items are
// offered) and of priced items only.
import { useState } from 'react'
import { useChat } from '@/features/chat/ChatProvider'
import { canCount, countProduct, invoiceToSend, invoiceTotal, newInvoiceDraft, productKey } from '@/features/business/invoice-model'
import { fmtPrice } from '@/shared/lib/formats'
import { Sheet } from '@/platform/ui'
import { isolate } from '@/shared/texts/bidi'

export function CommerceSheets() {
  const { app, commerce } = useChat()
  const { t } = app
  if (commerce.sheet === 'product') {
    return (
      <Sheet
        visible
        title={t('sendProduct')}
        cancelLabel={t('cancel')}
        onClose={commerce.closeSheet}
        actions={commerce.products.map((p) => ({
          id: `product-${p.item.name}`,
          label: `${isolate(p.item.name)} — ${fmtPrice(p.item.priceIqd, t)}`,
          onPress: () => commerce.sendProduct(p.item.id),
        }))}
      />
    )
  }
  if (commerce.sheet === 'invoice') return <InvoiceSheet />
  return null
}

function InvoiceSheet() {
  const { app, commerce } = useChat()
  const { t } = app
  const [draft, setDraft] = useState(() => newInvoiceDraft(commerce.products))
  const total = invoiceTotal(draft)
  const offered = draft.products.filter((p) => canCount(draft, p))
  return (
    <Sheet
      visible
      title={t('sendInvoice')}
      cancelLabel={t('cancel')}
      onClose={commerce.closeSheet}
      actions={[
        ...offered.map((p) => {
          const n = draft.counts[productKey(p)] ?? 0
          return {
            id: `invoice-item-${p.item.name}`,
            keepOpen: true,
            label: `${n > 0 ? `✔ ${n}× ` : ''}${isolate(p.item.name)} — ${fmtPrice(p.item.priceIqd, t)}`,
            onPress: () => setDraft((d) => countProduct(d, p)),
          }
        }),
        {
          id: 'invoice-send',
          keepOpen: true,
          label: `🧾 ${t('send')} · ${t('total')} ${total === null ? '—' : fmtPrice(total, t)}`,
          onPress: () => {
            const body = invoiceToSend(draft)
            // Nothing counted (or a total too large to tell): nothing to send.
            if (!body) return
            commerce.closeSheet()
            commerce.sendInvoice(body)
          },
        },
      ]}
    />
  )
}
