// The page's side of desktop integration, as plain functions: the shell's texts, which new messages
// raise a notification, what a tray-menu choice or a shortcut does, and shell subscriptions that are
// released even when they resolve after their owner went away.
import { newMessages, notificationFor, type NotifyContext } from '@/platform/notifications/policy'
import type { DesktopNotification, PolicyChat } from '@/platform/notifications/types'
import { to } from '@/shared/routing/routes'
import { appName } from '@/shared/texts/brand'
import { boundPlainT } from '@/shared/texts/lookup'
import type { Labels } from './commands'
import type { Shortcut } from './shortcuts'
import type { Unlisten } from './shell-events'

export type { Labels } from './commands'

/**
 * The shell's texts in the language; `unread` keeps its "{n}" for the shell to fill. The window title,
 * tray tooltip and menu are drawn by the system, not by the page, so the values go in plain.
 */
export function shellLabels(lang: string): Labels {
  const t = boundPlainT(lang)
  return {
    appName: appName(lang),
    about: t('menuAbout'),
    settings: `${t('settings')}\u2026`,
    hide: t('menuHide'),
    quit: t('menuQuit'),
    edit: t('menuEdit'),
    undo: t('menuUndo'),
    redo: t('menuRedo'),
    cut: t('menuCut'),
    copy: t('menuCopy'),
    paste: t('menuPaste'),
    selectAll: t('menuSelectAll'),
    chats: t('chats'),
    newChat: t('newChat'),
    closeWindow: t('menuCloseWindow'),
    window: t('menuWindow'),
    minimize: t('menuMinimize'),
    show: t('menuShow'),
    unread: t('unreadCount', { n: '{n}' }),
  }
}

/** What the app state says about the chat list it hands over. */
export interface ListState {
  /** The list has been read from the server in this session; before that it is the cached one. */
  loaded: boolean
  /** Chat id → seq of a sealed last message whose sender is not known yet (it may be the user's own). */
  pendingSenders: Readonly<Record<string, number>>
}

/**
 * Decides which chat-list changes raise desktop notifications. The lists found at sign-in or at start
 * (the cached one, then the first one read from the server) only fill the record of what was seen;
 * after that each chat's last message is considered once, so several messages between two list
 * updates give at most one notification per chat. A sealed last message whose sender is not known yet
 * is considered once it is. Signing out (or another user signing in) forgets everything, so the next
 * session starts afresh.
 */
export class NotificationGate {
  private readonly seen = new Map<string, number>()
  private primed = false
  private user: string | null = null

  /** The notifications to show for this chat list, in the list's order. */
  update(
    chats: readonly PolicyChat[],
    userId: string | null | undefined,
    list: ListState,
    ctx: Omit<NotifyContext, 'userId'>,
  ): DesktopNotification[] {
    if (!userId || userId !== this.user) {
      this.seen.clear()
      this.primed = false
      this.user = userId || null
      if (!userId) return []
    }
    if (chats.length === 0) return []
    if (!this.primed || !list.loaded) {
      newMessages(chats, this.seen, true)
      if (list.loaded) this.primed = true
      return []
    }
    const settled = chats.filter((c) => !c.lastMessage || list.pendingSenders[c.id] !== c.lastMessage.seq)
    const fresh = newMessages(settled, this.seen, false)
    const out: DesktopNotification[] = []
    for (const { chat, message } of fresh) {
      const note = notificationFor(chat, message, { ...ctx, userId })
      if (note) out.push(note)
    }
    return out
  }
}

/** The route a tray-menu choice opens, or null for a choice the page does not know. */
export function menuRoute(payload: unknown): string | null {
  if (payload === 'new-chat') return '/new'
  if (payload === 'settings') return '/settings'
  return null
}

export type ShortcutAction = { kind: 'backToList' } | { kind: 'push'; path: string }

/**
 * What a shortcut does, given the latest path, chat list and sign-in state; null when it does
 * nothing (signed out, Esc on the chat list or while a sheet is open, a digit beyond the list), and
 * then the key keeps its ordinary effect: Esc over a sheet closes only the sheet.
 */
export function shortcutAction(
  shortcut: Shortcut | null,
  latest: { path: string; chats: readonly { id: string }[]; signedIn: boolean; sheetOpen?: boolean },
): ShortcutAction | null {
  if (!shortcut || !latest.signedIn) return null
  switch (shortcut.kind) {
    case 'back':
      return latest.path === '/' || latest.sheetOpen ? null : { kind: 'backToList' }
    case 'newChat':
      return { kind: 'push', path: '/new' }
    case 'settings':
      return { kind: 'push', path: '/settings' }
    case 'openChat': {
      const chat = latest.chats[shortcut.index]
      return chat ? { kind: 'push', path: to.chat(chat.id) } : null
    }
  }
}

/**
 * Subscribes `handler` to a shell event and answers the function that ends the subscription. Ending
 * it before the subscription has resolved stops delivery at once and releases the subscription as
 * soon as it resolves, so a component that went away early leaves no handler behind (and a second
 * mount does not see every event twice). Failures of subscribing and unsubscribing are ignored.
 */
export function subscribeShellEvent<T>(
  listen: (event: string, handler: (payload: T) => void) => Promise<Unlisten>,
  event: string,
  handler: (payload: T) => void,
): () => void {
  let ended = false
  let unlisten: Unlisten | null = null
  const release = (fn: Unlisten) => {
    fn().catch(() => {})
  }
  let pending: Promise<Unlisten>
  try {
    pending = listen(event, (payload) => {
      if (!ended) handler(payload)
    })
  } catch {
    return () => {}
  }
  pending.then(
    (fn) => {
      if (ended) release(fn)
      else unlisten = fn
    },
    () => {},
  )
  return () => {
    if (ended) return
    ended = true
    if (unlisten) release(unlisten)
    unlisten = null
  }
}
