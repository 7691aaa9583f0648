// The chat list screen: the app state's chats drawn by `ChatListView`, with the search query, the
// open chat of the wide layout and the routes its buttons open.
import { usePathname, useRouter } from 'expo-router'
import { Suspense, lazy, useCallback, useMemo, useState } from 'react'
import { useActions, useChatList, useMls, useRealtime, useSession, useT } from '@/state/hooks'
import { useWideLayout } from '@/shared/routing/navigation'
import { chatIdOf, openChat } from '@/shared/routing/routes'
import { ChatListView } from './ChatListView'
import { lookupIn } from '@/features/chat/stickers'
import { usePageStickersWhen } from '@/features/chat/use-stickers'
import { mlsPreviewText, type MlsPreviewEntry } from '@/features/chats/preview'
import { useStartScreen } from '@/state/use-start-screen'
import { DeviceUnreadableNotice } from '@/screens/desktop/DeviceUnreadableNotice'
import { StripPlaceholder } from '@/screens/stories/StripFrame'

/** The chat list's picture is taken this long after its last change. */
const PICTURE_DELAY_MS = 1000

// The stories strip is its own chunk, so the first screen loads without it; its place is held meanwhile.
const StoriesStrip = lazy(() => import('@/screens/stories/StoriesStrip'))

/** The routes that the spaces tab leads to: the spaces, a space, a class of a school, the directory. */
function inSpaces(path: string): boolean {
  return path === '/spaces' || path === '/directory' || path.startsWith('/org/') || path.startsWith('/class/')
}

export function Chats() {
  const t = useT()
  const online = useRealtime((s) => s.online)
  const chats = useChatList((s) => s.chats)
  const userId = useSession((s) => s.userId)
  const mlsPreview = useMls((s) => s.mlsPreview)
  const mlsUnreadable = useMls((s) => s.mlsUnreadable)
  const { startNewMlsDevice } = useActions()
  const router = useRouter()
  const path = usePathname()
  const wide = useWideLayout()
  const [query, setQuery] = useState('')

  // A sticker's preview takes its emoji from the catalogue, which is fetched only once a sticker shows.
  const hasSticker = useMemo(
    () => Object.values(mlsPreview).some((e) => (e as MlsPreviewEntry | undefined)?.kind === 'sticker'),
    [mlsPreview],
  )
  const catalog = usePageStickersWhen(hasSticker)

  // The MLS preview texts change only with the engine's newest entries, the catalogue or the language.
  const mlsPreviewOf = useMemo(() => {
    const texts = new Map<string, string | null>()
    const emojiOf = (ref: { pack: string; sticker: string }) => lookupIn(catalog, ref)?.sticker.emoji
    return (chatId: string): string | null => {
      if (texts.has(chatId)) return texts.get(chatId)!
      const text = mlsPreviewText(mlsPreview[chatId] as MlsPreviewEntry | undefined, t, emojiOf)
      texts.set(chatId, text)
      return text
    }
  }, [mlsPreview, t, catalog])

  // The list as a start shows it: its rows are there (from the cache or the server), nothing is open or
  // searched. Each change is pictured again, so the next start shows the list as it was left.
  const loaded = useChatList((s) => s.chatListLoaded)
  const version = useMemo(() => [chats, mlsPreviewOf, online], [chats, mlsPreviewOf, online])
  useStartScreen('chats', loaded || chats.length > 0, path === '/' && query === '', version, PICTURE_DELAY_MS)

  const onOpenChat = useCallback((chatId: string) => openChat(router, path, chatId), [router, path])
  const onSettings = useCallback(() => router.push('/settings'), [router])
  const onNew = useCallback(() => router.push('/new'), [router])
  const onSpaces = useCallback(() => router.push('/spaces'), [router])
  const onChats = useCallback(() => {
    if (router.canDismiss()) router.dismissTo('/')
    else router.replace('/')
  }, [router])

  return (
    <ChatListView
      t={t}
      online={online}
      chats={chats}
      userId={userId}
      mlsPreviewOf={mlsPreviewOf}
      selectedId={wide ? chatIdOf(path) : null}
      query={query}
      onQueryChange={setQuery}
      onOpenChat={onOpenChat}
      onSettings={onSettings}
      onNew={onNew}
      onSpaces={onSpaces}
      spacesOpen={wide && inSpaces(path)}
      onChats={onChats}
      notice={<DeviceUnreadableNotice t={t} reason={mlsUnreadable} onNewDevice={startNewMlsDevice} />}
      stories={
        <Suspense fallback={<StripPlaceholder />}>
          <StoriesStrip />
        </Suspense>
      }
    />
  )
}
