// What the new-chat screen, the invite check and the invite panel show after a request: the text for
// each kind of failure, and where a successful join or creation leads. A failure below HTTP (no
// network, a connection refused, an answer that is not the server's) is told apart from a refusal,
// so a network failure never reads as a wrong link or a wrong number.
import type { GroupCreated } from '@/platform/api/contract/chats'
import type { OrgJoinAnswer } from '@/platform/api/contract/invites'
import { ApiError } from '@/platform/api/errors'
import { errorKey, type StringKey } from '@/shared/texts'

/** True for failures where the server never answered: fetch's own errors and non-server answers. */
export function isNetworkFailure(err: unknown): boolean {
  if (err instanceof ApiError) return false
  const code = (err as { code?: unknown } | null)?.code
  // Errors of the page's own checks (the chat engine's, for example) carry a string code.
  return typeof code !== 'string'
}

/** Adding a contact by phone: the text to show, and whether to offer the friend invite. */
export function addContactFailure(err: unknown): { key: StringKey; inviteThem: boolean } {
  if (isNetworkFailure(err)) return { key: 'networkDown', inviteThem: false }
  const code = (err as ApiError).code
  if (code === 'not_registered') return { key: 'notOnApp', inviteThem: true }
  if (code === 'bad_phone') return { key: 'badPhone', inviteThem: false }
  return { key: errorKey(err), inviteThem: false }
}

/** Checking or joining an invite: a refusal is a bad link, a network failure is said as such. */
export function inviteFailure(err: unknown): StringKey {
  return isNetworkFailure(err) ? 'networkDown' : 'inviteBad'
}

/** Creating a chat, a group or a channel: the refusal's own text, or the network text. */
export function createFailure(err: unknown): StringKey {
  return isNetworkFailure(err) ? 'networkDown' : errorKey(err)
}

/** A created group and the ids of the invited people the server left out (their privacy settings). */
export function groupOutcome(answer: Pick<GroupCreated, 'chatId' | 'skipped'>): { chatId: string; skipped: string[] } {
  const skipped = Array.isArray(answer.skipped) ? answer.skipped.filter((id) => typeof id === 'string') : []
  return { chatId: answer.chatId, skipped }
}

/**
 * Where a joined organisation leads: its last chat; without chats the organisation's space (when the
 * answer names it), else the list of spaces.
 */
export function orgJoinDestination(answer: Partial<OrgJoinAnswer>): string {
  const chatIds = Array.isArray(answer.chatIds) ? answer.chatIds.filter((id) => typeof id === 'string' && id !== '') : []
  const last = chatIds.at(-1)
  if (last) return `/chat/${encodeURIComponent(last)}`
  if (typeof answer.orgId === 'string' && answer.orgId !== '') return `/org/${encodeURIComponent(answer.orgId)}`
  return '/spaces'
}
