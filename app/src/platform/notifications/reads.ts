// Who sees seen counts in a space's channels. (Read receipts of every chat kind go only while the
// page is visible: a message that arrives in the open chat of a hidden or minimised window has not
// been seen; see the app state's realtime dispatch and its foreground hook.)

import type { PolicyChat, PolicyMessage } from './types'

export const SEEN_SEQS_MAX = 100

function spaceChannel(chat: PolicyChat): boolean {
  return chat.kind === 'channel' && Boolean(chat.orgId)
}

export function showsSeenCounts(chat: PolicyChat): boolean {
  return spaceChannel(chat) && (chat.role === 'owner' || chat.role === 'admin')
}

export function asksSeenNotice(chat: PolicyChat): boolean {
  return spaceChannel(chat) && chat.role === 'member'
}

/** The last 100 sequence numbers worth asking seen counts for, in order. */
export function seqsToAsk(messages: readonly PolicyMessage[]): number[] {
  const seqs = messages.filter((m) => !m.deletedAt && !m.local && Number.isSafeInteger(m.seq) && m.seq > 0).map((m) => m.seq)
  return seqs.slice(-SEEN_SEQS_MAX)
}
