// The sheets of a chat's bots: a link button's link (its host as the title, opened in the browser
// only from here) and a bot's answer that asks for an alert.
import { useChat } from '@/features/chat/ChatProvider'
import { mapLink } from '@/features/business/shop'
import { Sheet } from '@/platform/ui'

export function BotSheets() {
  const { app, bots } = useChat()
  const { t } = app
  const sheet = bots.sheet
  if (!sheet) return null
  if (sheet.kind === 'alert') {
    return <Sheet visible title={sheet.text} cancelLabel={t('ok')} onClose={bots.closeSheet} />
  }
  const link = mapLink(sheet.url)
  return (
    <Sheet
      visible
      title={link?.host ?? sheet.url}
      cancelLabel={t('cancel')}
      onClose={bots.closeSheet}
      actions={
        link ? [{ id: 'bot-open-link', label: `↗ ${t('openLink')}`, onPress: () => void window.open(link.href, '_blank', 'noopener') }] : []
      }
    />
  )
}
