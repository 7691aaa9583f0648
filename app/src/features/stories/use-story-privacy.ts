// The story privacy screen's model: who sees the user's stories (read once, edited here, saved on
// demand and noted for the composer), the contacts to pick from, the people whose stories are muted,
// the screen's notice, and the user's actions.
import { useEffect, useState } from 'react'
import type { UserCard } from '@/platform/api/contract/contacts'
import type { StoryAudience } from '@/platform/api/contract/stories'
import { useResource } from '@/platform/api/use-resource'
import type { StringKey } from '@/shared/texts'
import { useSession } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { noteStoryPrivacy } from './composer'
import {
  PRIVACY_LOADING,
  canEditPrivacy,
  canSavePrivacy,
  chooseAudience,
  privacyLoaded,
  savePrivacy,
  toggleStoryPerson,
  unmuteStoryPerson,
  type PrivacyEditor,
} from './privacy-model'
import { useStoryFeedRefresh } from './use-story-feed'

const NOBODY: UserCard[] = []

export function useStoryPrivacy() {
  const token = useSession((s) => s.token)
  const resources = useResources()
  const { stories } = resources
  const refreshFeed = useStoryFeedRefresh()
  const [editor, setEditor] = useState<PrivacyEditor>(PRIVACY_LOADING)
  const contacts = useResource(resources.contacts.contacts, [resources], NOBODY).data
  const mutes = useResource(stories.storyMutes, [stories], NOBODY)
  const muted = mutes.data
  const [banner, setBanner] = useState<{ kind: 'info' | 'error'; key: StringKey } | null>(null)
  useEffect(() => {
    stories.storyPrivacy().then(
      (p) => {
        noteStoryPrivacy(token, p)
        setEditor(privacyLoaded(p))
      },
      () => {
        setEditor({ status: 'failed' })
        setBanner({ kind: 'error', key: 'somethingWrong' })
      },
    )
  }, [stories, token])

  const save = async () => {
    const result = await savePrivacy(
      editor,
      (p) =>
        stories.setStoryPrivacy(p).then((answer) => {
          noteStoryPrivacy(token, answer)
          return answer
        }),
      setEditor,
    )
    if (result === 'saved') setBanner({ kind: 'info', key: 'saved' })
    if (result === 'failed') setBanner({ kind: 'error', key: 'somethingWrong' })
  }
  const unmute = async (userId: string) => {
    const { muted: left, error } = await unmuteStoryPerson(stories, muted, userId)
    mutes.set(left)
    if (error) setBanner({ kind: 'error', key: error })
    else void refreshFeed()
  }

  return {
    edited: editor.status === 'ready' ? editor.edited : null,
    editable: canEditPrivacy(editor),
    savable: canSavePrivacy(editor),
    contacts,
    muted,
    banner,
    choose: (audience: StoryAudience) => setEditor((e) => chooseAudience(e, audience)),
    togglePerson: (userId: string) => setEditor((e) => toggleStoryPerson(e, userId)),
    save,
    unmute,
  }
}
