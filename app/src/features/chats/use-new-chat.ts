// The new-chat screen's model: the pending invite (taken once), the contacts, the chosen mode with
// the title and ticked people of a new group or channel, the phone number of a contact to add, the
// errors and the people a new group was made without, and the user's actions. A chat made or joined
// opens once the chat list is read again.
import { useRouter } from 'expo-router'
import { useEffect, useMemo, useState } from 'react'
import type { UserCard } from '@/platform/api/contract/contacts'
import { useResource } from '@/platform/api/use-resource'
import { to } from '@/shared/routing/routes'
import type { StringKey } from '@/shared/texts'
import { useActions, useMls, useSession } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { groupSecurer, NewChatRequests, toggleId, type CreateOutcome, type NewChatMode } from '@/features/invites/new-chat'

const NO_CONTACTS: UserCard[] = []

export function useNewChat() {
  const app = useActions()
  const pendingInvite = useSession((s) => s.pendingInvite)
  const mls = useMls((s) => s.mls)
  const mlsState = useMls((s) => s.mlsState)
  const resources = useResources()
  const router = useRouter()
  // The pending invite is taken once and cleared in the app state at once, so it shows once.
  const [invite] = useState(() => pendingInvite)
  useEffect(() => {
    if (invite) app.clearPendingInvite()
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once: the invite was taken at mount
  }, [])
  const contactList = useResource(resources.contacts.contacts, [resources], NO_CONTACTS)
  const contacts = contactList.data
  const requests = useMemo(() => new NewChatRequests({ ...resources.chats, addContact: resources.contacts.addContact }), [resources])
  const [busy, setBusy] = useState(false)
  const [mode, setMode] = useState<NewChatMode>('direct')
  const [title, setTitle] = useState('')
  const [ticked, setTicked] = useState<string[]>([])
  const [error, setError] = useState<StringKey | null>(null)
  const [phone, setPhone] = useState('')
  const [phoneError, setPhoneError] = useState<{ key: StringKey; inviteThem: boolean } | null>(null)
  // While the chat engine runs, new groups are made end-to-end encrypted (and the note says so).
  const secure = mlsState === 'on' ? groupSecurer(mls) : null

  // A group made without some of the ticked people: the screen stays and names them.
  const [skipped, setSkipped] = useState<{ chatId: string; names: string[] } | null>(null)

  const openChat = async (chatId: string) => {
    await app.refreshChats()
    router.replace(to.chat(chatId))
  }
  const settle = async (run: Promise<CreateOutcome>) => {
    setBusy(true)
    setError(null)
    setSkipped(null)
    const outcome = await run
    setBusy(false)
    if (outcome.kind === 'failed') setError(outcome.key)
    if (outcome.kind === 'open') await openChat(outcome.chatId)
    if (outcome.kind === 'skipped') {
      const names = outcome.skipped.map((id) => {
        const c = contacts.find((x) => x.id === id)
        return c ? c.displayName || c.phone : id
      })
      setSkipped({ chatId: outcome.chatId, names })
      await app.refreshChats()
    }
  }
  const addContact = async () => {
    setBusy(true)
    setPhoneError(null)
    const outcome = await requests.addContact(phone, contacts)
    setBusy(false)
    if (outcome.kind === 'added') {
      contactList.set(outcome.contacts)
      setPhone('')
    } else if (outcome.kind === 'failed') setPhoneError({ key: outcome.key, inviteThem: outcome.inviteThem })
  }
  const chooseMode = (next: NewChatMode) => {
    setMode(next)
    setError(null)
    setSkipped(null)
  }
  // Only a group or a channel is made from a title; a direct chat is opened from a contact.
  const create = () => {
    if (mode !== 'direct') void settle(requests.create(mode, title, ticked, secure))
  }
  // A contact is ticked for a group, or opened as a direct chat.
  const pickContact = (id: string) => (mode === 'group' ? setTicked((ids) => toggleId(ids, id)) : void settle(requests.direct(id)))
  const changePhone = (value: string) => {
    setPhone(value)
    setPhoneError(null)
  }
  const openJoined = (path: string) => {
    void app.refreshChats().finally(() => router.replace(path))
  }

  return {
    invite,
    contacts,
    busy,
    mode,
    chooseMode,
    title,
    setTitle,
    ticked,
    error,
    secure: secure !== null,
    skipped,
    openChat,
    create,
    pickContact,
    phone,
    changePhone,
    phoneError,
    addContact,
    openJoined,
  }
}
