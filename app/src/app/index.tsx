import { Chats } from '@/screens/chats/Chats'
import { PickChat } from '@/screens/chats/PickChat'
import { useMls, usePreferences, useT } from '@/state/hooks'
import { useWideLayout } from '@/shared/routing/navigation'

/** Beside the list pane the chat picker; alone, the chat list itself. */
export default function IndexRoute() {
  const t = useT()
  const lang = usePreferences((s) => s.lang)
  const mlsOn = useMls((s) => s.mls !== null)
  const wide = useWideLayout()
  if (wide) return <PickChat t={t} lang={lang} mlsOn={mlsOn} />
  return <Chats />
}
