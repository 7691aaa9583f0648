// The effects of the page's desktop half, as one hook over plain inputs: labels on every language
// change, the unread badge, notifications, the tray menu and update events, and the keyboard shortcuts.
import { useCallback, useEffect, useRef, useState } from 'react'
import type { PolicyChat } from '@/platform/notifications/types'
import { unreadTotal } from '@/platform/notifications/policy'
import { NotificationGate, menuRoute, shellLabels, shortcutAction, subscribeShellEvent } from './adapters'
import { invoke as bridgeInvoke, listen as bridgeListen, type Unlisten } from './bridge'
import { isMacPlatform, shortcutFor } from './shortcuts'

export interface DesktopNavigation {
  push(path: string): void
  /** Dismisses the navigation stack back to the chat list ("/"). */
  backToList(): void
}

export interface DesktopAdapterInputs {
  lang: string
  chats: readonly (PolicyChat & { id: string })[]
  /** The list has been read from the server in this session. */
  chatListLoaded: boolean
  /** Chat id → seq of a sealed last message whose sender is not known yet. */
  pendingSenders: Readonly<Record<string, number>>
  /** The signed-in user's profile; its `pushPreview` shows message text in notifications. */
  me: { pushPreview?: unknown } | null | undefined
  /** Empty when signed out. */
  userId: string | null | undefined
  path: string
  nav: DesktopNavigation
  invoke?: (cmd: string, args?: object) => Promise<unknown>
  listen?: <T>(event: string, handler: (payload: T) => void) => Promise<Unlisten>
  /**
   * Hands the shortcuts keys pressed before the page could take them (on the start screen's picture),
   * once it can; answers a function that stops it.
   */
  earlyKeys?: (take: (keys: KeyboardEventInit[]) => void) => () => void
}

export interface DesktopAdapterState {
  /** The version of a downloaded update waiting to be installed, or null. */
  updateVersion: string | null
  /** Installs the waiting update; when that fails the banner goes away. */
  installUpdate(): void
}

function ignore(): void {}

/**
 * Whether a sheet (a modal) is over the page, from its fading in to its fading out: Esc then
 * belongs to the sheet, which closes itself when the key comes up.
 */
function sheetOpen(): boolean {
  return typeof document !== 'undefined' && document.querySelector('[aria-modal="true"]') !== null
}

export function useDesktopAdapters(inputs: DesktopAdapterInputs): DesktopAdapterState {
  const { lang, chats, chatListLoaded, pendingSenders, me, userId, path, nav } = inputs
  const invoke = inputs.invoke ?? bridgeInvoke
  const listen = inputs.listen ?? bridgeListen
  const [updateVersion, setUpdateVersion] = useState<string | null>(null)

  // What the event and key handlers read: always the latest render's values.
  const latest = useRef({ chats, path, signedIn: !!userId, nav, invoke, earlyKeys: inputs.earlyKeys })
  latest.current = { chats, path, signedIn: !!userId, nav, invoke, earlyKeys: inputs.earlyKeys }

  // The shell's texts, at mount and on every language change.
  useEffect(() => {
    invoke('shell_set_labels', { labels: shellLabels(lang) }).catch(ignore)
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the labels are sent again only when the language changes
  }, [lang])

  // The unread badge: once at mount and whenever the total changes.
  const total = unreadTotal(chats, Date.now())
  const sentTotal = useRef<number | null>(null)
  useEffect(() => {
    if (sentTotal.current === total) return
    sentTotal.current = total
    invoke('shell_set_unread', { count: total }).catch(ignore)
  })

  // Notifications for new messages.
  const gate = useRef<NotificationGate | null>(null)
  gate.current ??= new NotificationGate()
  useEffect(() => {
    const notes = gate.current!.update(
      chats,
      userId,
      { loaded: chatListLoaded, pendingSenders },
      {
        lang,
        preview: me?.pushPreview === true,
        focused: typeof document !== 'undefined' && document.hasFocus(),
        now: Date.now(),
      },
    )
    for (const note of notes) invoke('shell_notify', { title: note.title, body: note.body }).catch(ignore)
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the language and preview setting are read when a change of the list is handled; their own changes notify nothing
  }, [chats, userId, chatListLoaded, pendingSenders])

  // The tray menu and the update announcement.
  useEffect(() => {
    const endMenu = subscribeShellEvent<unknown>(listen, 'desktop:menu', (payload) => {
      const route = menuRoute(payload)
      if (route) latest.current.nav.push(route)
    })
    const endUpdate = subscribeShellEvent<unknown>(listen, 'desktop:update-ready', (payload) => {
      if (typeof payload === 'string') setUpdateVersion(payload)
    })
    return () => {
      endMenu()
      endUpdate()
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- subscribed once for the page's life; the handlers read the latest values
  }, [])

  // Keyboard shortcuts.
  useEffect(() => {
    if (typeof window === 'undefined') return
    const mac = isMacPlatform(typeof navigator === 'undefined' ? '' : navigator.userAgent)
    const onKey = (event: KeyboardEvent) => {
      const action = shortcutAction(shortcutFor(event, mac), { ...latest.current, sheetOpen: sheetOpen() })
      if (!action) return
      event.preventDefault()
      if (action.kind === 'backToList') latest.current.nav.backToList()
      else latest.current.nav.push(action.path)
    }
    // Capture phase: text inputs stop their key events from bubbling, and a shortcut must work from
    // inside the composer too.
    window.addEventListener('keydown', onKey, true)
    // Keys pressed before the page was live count as pressed now.
    const endStartKeys = latest.current.earlyKeys?.((keys) => {
      for (const key of keys) onKey(new KeyboardEvent('keydown', key))
    })
    return () => {
      window.removeEventListener('keydown', onKey, true)
      endStartKeys?.()
    }
  }, [])

  const installUpdate = useCallback(() => {
    latest.current.invoke('shell_install_update').catch(() => setUpdateVersion(null))
  }, [])

  return { updateVersion, installUpdate }
}
