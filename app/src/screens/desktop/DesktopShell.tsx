// The page's half of desktop integration, mounted once by the root layout inside the desktop shell:
// the shell's texts, the unread badge, notifications, the tray menu, updates and the shortcuts. It
// draws nothing but the update strip.
import { usePathname, useRouter } from 'expo-router'
import { useMemo } from 'react'
import { useChatList, usePreferences, useSession, useT } from '@/state/hooks'
import { shallowEqual } from '@/shared/lib/slice'
import { UpdateBanner } from './UpdateBanner'
import { useDesktopAdapters, type DesktopNavigation } from '@/platform/desktop/useDesktopAdapters'
import { takeStartKeys } from '@/platform/start-screen/picture'

/** The keys pressed on the start screen's picture: the shortcuts take them once the page is live. */
const earlyKeys = (take: (keys: KeyboardEventInit[]) => void) => takeStartKeys(document, take)

export default function DesktopShell() {
  const t = useT()
  const lang = usePreferences((s) => s.lang)
  const userId = useSession((s) => s.userId)
  const pushPreview = useSession((s) => (s.me === null ? null : s.me.pushPreview))
  const hasMe = useSession((s) => s.me !== null)
  const me = useMemo(() => (hasMe ? { pushPreview } : null), [hasMe, pushPreview])
  const list = useChatList((s) => ({ chats: s.chats, chatListLoaded: s.chatListLoaded, pendingSenders: s.pendingSenders }), shallowEqual)
  const router = useRouter()
  const path = usePathname()
  const nav = useMemo<DesktopNavigation>(
    () => ({
      push: (target) => router.push(target),
      backToList: () => {
        if (router.canDismiss()) router.dismissTo('/')
        else router.replace('/')
      },
    }),
    [router],
  )
  const { updateVersion, installUpdate } = useDesktopAdapters({
    lang,
    chats: list.chats,
    chatListLoaded: list.chatListLoaded,
    pendingSenders: list.pendingSenders,
    me,
    userId,
    path,
    nav,
    earlyKeys,
  })
  return <UpdateBanner version={updateVersion} t={t} onRestart={installUpdate} />
}
