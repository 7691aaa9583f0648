// The page's half of desktop integration, mounted once by the root layout inside the desktop shell:
// the shell's texts, the unread badge, notifications, the tray menu, updates and the shortcuts. It
// draws nothing but the update strip.
import { usePathname, useRouter } from 'expo-router'
import { useMemo } from 'react'
import { useApp } from '../state/context'
import { UpdateBanner } from './UpdateBanner'
import { useDesktopAdapters, type DesktopNavigation } from './useDesktopAdapters'

export default function DesktopShell() {
  const app = useApp()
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
    t: app.t,
    lang: app.lang,
    chats: app.chats,
    chatListLoaded: app.chatListLoaded,
    pendingSenders: app.pendingSenders,
    me: app.me === null ? null : { pushPreview: app.me.pushPreview },
    userId: app.userId,
    path,
    nav,
  })
  return <UpdateBanner version={updateVersion} t={app.t} onRestart={installUpdate} />
}
