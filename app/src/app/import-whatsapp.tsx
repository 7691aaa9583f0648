import { useLocalSearchParams } from 'expo-router'
import type { ImportWhatsAppProps } from '@/screens/import/ImportWhatsApp'
import { LazyRoute, lazyScreen } from '@/screens/root/lazy'
import { routeParam, to } from '@/shared/routing/routes'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<ImportWhatsAppProps>(() => import('@/screens/import/ImportWhatsApp'))

export default function ImportWhatsappRoute() {
  const params = useLocalSearchParams<{ chat?: string | string[] }>()
  const chat = routeParam(params.chat) || null
  return <LazyRoute screen={Screen} props={{ chat }} back={chat ? to.chat(chat) : '/settings'} />
}
