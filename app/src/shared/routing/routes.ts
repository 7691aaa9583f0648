// Route paths: the builders every screen uses, the chat id of a path, and opening a chat.

const seg = (value: string) => encodeURIComponent(value)

function query(params: Record<string, string | undefined | null>): string {
  const parts = Object.entries(params)
    .filter((entry): entry is [string, string] => typeof entry[1] === 'string' && entry[1] !== '')
    .map(([k, v]) => `${k}=${encodeURIComponent(v)}`)
  return parts.length ? `?${parts.join('&')}` : ''
}

/** The steps of setting up a school, in order. */
export const SCHOOL_SETUP_STEPS = ['school', 'classes', 'teachers', 'pupils', 'parents', 'done'] as const
export type SchoolSetupStep = (typeof SCHOOL_SETUP_STEPS)[number]

export const to = {
  chat: (id: string) => `/chat/${seg(id)}`,
  groupCall: (id: string) => `/call/${seg(id)}`,
  members: (id: string) => `/members/${seg(id)}`,
  org: (id: string) => `/org/${seg(id)}`,
  business: (id: string) => `/business/${seg(id)}`,
  class: (orgId: string, classId: string) => `/class/${seg(orgId)}/${seg(classId)}`,
  safety: (id: string) => `/safety/${seg(id)}`,
  verifyChannel: (id: string) => `/verify/${seg(id)}`,
  schoolSetup: (org?: string, step?: SchoolSetupStep | string) => `/school-setup${query({ org, step })}`,
  findFriends: (from?: string) => `/find-friends${query({ from })}`,
  story: (ownerId: string) => `/story/${seg(ownerId)}`,
  storyPrivacy: (from?: string) => `/story-privacy${query({ from })}`,
  importWhatsApp: (chat?: string) => `/import-whatsapp${query({ chat })}`,
} as const

const CHAT_PATH = /^\/chat\/([^/?#]+)$/

/**
 * The chat id of a path "/chat/{segment}" (URI-decoded), else null. A segment that does not decode,
 * or that decodes to an id holding "/" or a dot segment, is no chat id: such a value would change
 * what a request path built from it reaches.
 */
export function chatIdOf(path: string | null | undefined): string | null {
  if (typeof path !== 'string') return null
  const match = CHAT_PATH.exec(path)
  if (!match) return null
  let id: string
  try {
    id = decodeURIComponent(match[1]!)
  } catch {
    return null
  }
  if (id === '' || id === '.' || id === '..' || id.includes('/')) return null
  return id
}

/** The part of the router that opening a chat uses. */
export interface ChatRouter {
  push(href: string): void
  replace(href: string): void
}

/**
 * Shows a chat: nothing when it is already open; in place of another open chat (so that going back
 * does not return to it); else on top of the current route.
 */
export function openChat(router: ChatRouter, path: string | null | undefined, chatId: string): void {
  const open = chatIdOf(path)
  if (open === chatId) return
  if (open !== null) router.replace(to.chat(chatId))
  else router.push(to.chat(chatId))
}

/** The part of the router that a back action uses. */
export interface BackRouter {
  canGoBack(): boolean
  back(): void
  replace(href: string): void
}

/** Goes back when there is history, else replaces the route with the fallback. */
export function goBack(router: BackRouter, fallback = '/'): void {
  if (router.canGoBack()) router.back()
  else router.replace(fallback)
}

/** A route parameter as one string: the first value of a repeated one, "" when absent. */
export function routeParam(value: string | string[] | undefined): string {
  return Array.isArray(value) ? (value[0] ?? '') : (value ?? '')
}
