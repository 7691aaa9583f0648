// The story privacy screen's editing state. Nothing can be edited or saved before the server's
// privacy has loaded: saving sends the whole object, so saving an unloaded (empty) one would wipe
// the lists kept on the server.
import type { UserCard } from '@/platform/api/contract/contacts'
import type { StoryAudience, StoryPrivacy } from '@/platform/api/contract/stories'
import type { StringKey } from '@/shared/texts'
import { failureKey } from './viewer'

export type PrivacyEditor =
  { status: 'loading' } | { status: 'failed' } | { status: 'ready'; loaded: StoryPrivacy; edited: StoryPrivacy; saving: boolean }

export const PRIVACY_LOADING: PrivacyEditor = { status: 'loading' }

const copy = (p: StoryPrivacy): StoryPrivacy => ({ audience: p.audience, except: [...p.except], only: [...p.only] })

/** The server's privacy arrived (or was saved): it becomes the baseline and the edit. */
export function privacyLoaded(privacy: StoryPrivacy): PrivacyEditor {
  return { status: 'ready', loaded: copy(privacy), edited: copy(privacy), saving: false }
}

const sorted = (ids: readonly string[]) => [...ids].sort()
/** Same audience and the same people in each list, in whatever order they were ticked. */
export function samePrivacy(a: StoryPrivacy, b: StoryPrivacy): boolean {
  return (
    a.audience === b.audience &&
    JSON.stringify(sorted(a.except)) === JSON.stringify(sorted(b.except)) &&
    JSON.stringify(sorted(a.only)) === JSON.stringify(sorted(b.only))
  )
}

export function canEditPrivacy(editor: PrivacyEditor): boolean {
  return editor.status === 'ready' && !editor.saving
}

/** Save is offered only for a loaded privacy that was changed, and not while saving. */
export function canSavePrivacy(editor: PrivacyEditor): boolean {
  return editor.status === 'ready' && !editor.saving && !samePrivacy(editor.loaded, editor.edited)
}

export function chooseAudience(editor: PrivacyEditor, audience: StoryAudience): PrivacyEditor {
  if (!canEditPrivacy(editor) || editor.status !== 'ready') return editor
  return { ...editor, edited: { ...editor.edited, audience } }
}

/** Ticks or unticks a contact in the list of the chosen audience; the other list stays as it is. */
export function toggleStoryPerson(editor: PrivacyEditor, userId: string): PrivacyEditor {
  if (!canEditPrivacy(editor) || editor.status !== 'ready') return editor
  const list = editor.edited.audience
  if (list === 'contacts') return editor
  const ids = editor.edited[list]
  const next = ids.includes(userId) ? ids.filter((id) => id !== userId) : [...ids, userId]
  return { ...editor, edited: { ...editor.edited, [list]: next } }
}

/** Saves the whole edited object; the answer becomes the new baseline. A failure keeps the edit. */
export async function savePrivacy(
  editor: PrivacyEditor,
  put: (privacy: StoryPrivacy) => Promise<StoryPrivacy | Record<string, never>>,
  update: (editor: PrivacyEditor) => void,
): Promise<'saved' | 'failed' | 'nothing'> {
  if (!canSavePrivacy(editor) || editor.status !== 'ready') return 'nothing'
  const sent = copy(editor.edited)
  update({ ...editor, saving: true })
  try {
    const answer = await put(sent)
    const saved = answer && 'audience' in answer ? (answer as StoryPrivacy) : sent
    update(privacyLoaded(saved))
    return 'saved'
  } catch {
    update({ ...editor, saving: false })
    return 'failed'
  }
}

/**
 * Unmutes a person on the privacy screen: the row goes only once the server accepted; on failure it
 * stays and the error's text is answered.
 */
export async function unmuteStoryPerson(
  api: { unmuteStories(userId: string): Promise<unknown> },
  muted: readonly UserCard[],
  userId: string,
): Promise<{ muted: UserCard[]; error: StringKey | null }> {
  try {
    await api.unmuteStories(userId)
  } catch (err) {
    return { muted: [...muted], error: failureKey(err) }
  }
  return { muted: muted.filter((u) => u.id !== userId), error: null }
}
