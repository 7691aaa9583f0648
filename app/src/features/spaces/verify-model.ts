// Verification requests: a channel's (the channel verification screen) and a space's (the owner's
// licence photo on the space page). Documents are uploaded one at a time as files; the request sends
// their ids.
import type { ChannelCategory, ChannelVerifyBody } from '@/platform/api/contract/channels'
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { VerifyStatus } from '@/platform/api/contract/spaces'
import { isChannelCategory } from './channels'

export const VERIFY_MAX_DOCS = 5
export const VERIFY_NOTE_MAX = 1000

/** Picker quality and the names and types a picked file gets when the picker gives none. */
export const SPACE_LICENCE = { quality: 0.7, name: 'licence.jpg', type: 'image/jpeg' } as const
export const CHANNEL_PHOTO = { quality: 0.8, name: 'document.jpg', type: 'image/jpeg' } as const
export const CHANNEL_FILE_TYPE = 'application/pdf'

/** The upload kind of a document: an image as "image", anything else as "file". */
export function documentKind(type: string): 'image' | 'file' {
  return type.startsWith('image/') ? 'image' : 'file'
}

/** A status the server may send, read as one of the four; anything else is "none". */
export function verifyStatusOf(value: unknown): VerifyStatus {
  return value === 'pending' || value === 'verified' || value === 'rejected' ? value : 'none'
}

export interface ChannelVerifyInfo {
  status: VerifyStatus
  /** The category the form starts with. */
  category: ChannelCategory | null
  hasHandle: boolean
  /** The owner of a channel with a handle, not verified and not waiting. */
  mayRequest: boolean
}

export function channelVerifyInfo(
  chat: Pick<ChatSummary, 'verifyStatus' | 'verifyCategory' | 'handle' | 'role'> | undefined,
): ChannelVerifyInfo {
  const status = verifyStatusOf(chat?.verifyStatus)
  const hasHandle = typeof chat?.handle === 'string' && chat.handle !== ''
  const category = isChannelCategory(chat?.verifyCategory) ? chat.verifyCategory : null
  return { status, category, hasHandle, mayRequest: hasHandle && chat?.role === 'owner' && (status === 'none' || status === 'rejected') }
}

export interface VerifyDoc {
  fileId: string
  name: string
}

export interface ChannelVerifyForm {
  category: ChannelCategory | null
  docs: VerifyDoc[]
  note: string
  /** An upload or the request is running. */
  busy: boolean
}

export function canAddDocument(form: ChannelVerifyForm): boolean {
  return !form.busy && form.docs.length < VERIFY_MAX_DOCS
}

/** Adds an uploaded document; a sixth is not added. */
export function addDocument(form: ChannelVerifyForm, doc: VerifyDoc): ChannelVerifyForm {
  return form.docs.length >= VERIFY_MAX_DOCS ? form : { ...form, docs: [...form.docs, doc] }
}

export function removeDocument(form: ChannelVerifyForm, fileId: string): ChannelVerifyForm {
  return { ...form, docs: form.docs.filter((d) => d.fileId !== fileId) }
}

export function canSendVerify(form: ChannelVerifyForm): boolean {
  return !form.busy && form.category !== null && form.docs.length > 0 && form.note.length <= VERIFY_NOTE_MAX
}

/** The request: the documents' ids, the category, and the note trimmed (left out when empty). */
export function channelVerifyBody(form: ChannelVerifyForm): ChannelVerifyBody | null {
  if (!canSendVerify(form)) return null
  const note = form.note.trim()
  return { docs: form.docs.map((d) => d.fileId), category: form.category!, ...(note ? { note } : {}) }
}
