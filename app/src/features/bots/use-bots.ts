// The own bots screen's model: the user's bots (read when the screen opens and again after each
// change), the banner, the token box of a bot just made or given a new token (shown once), the forms
// of a new bot and of a bot to find, and the user's actions. Every failure lands in the banner.
import { useRouter } from 'expo-router'
import { useEffect, useState } from 'react'
import type { OwnBot } from '@/platform/api/contract/bots'
import { to } from '@/shared/routing/routes'
import { errorKey, type StringKey } from '@/shared/texts'
import { useActions } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { findBotHandle, newBotRequest, type TokenBox } from './bots-model'

// The banner keeps a text key, so that it follows a change of language.
type Notice = { kind: 'info' | 'error'; key: StringKey } | null

export function useBots() {
  const app = useActions()
  const { bots: api, chats } = useResources()
  const router = useRouter()
  const [list, setList] = useState<OwnBot[] | null>(null)
  const [notice, setNotice] = useState<Notice>(null)
  const [box, setBox] = useState<TokenBox | null>(null)
  const [copied, setCopied] = useState(false)
  const [handle, setHandle] = useState('')
  const [name, setName] = useState('')
  const [find, setFind] = useState('')

  const fail = (err: unknown) => setNotice({ kind: 'error', key: errorKey(err) })
  const reload = () =>
    api.myBots().then(
      (bots) => setList(bots),
      (err: unknown) => fail(err),
    )
  useEffect(() => {
    void reload()
    // once, when the screen opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])

  const showToken = (next: TokenBox) => {
    setBox(next)
    setCopied(false)
  }

  const create = async () => {
    const request = newBotRequest(handle, name)
    if ('error' in request) return setNotice({ kind: 'error', key: request.error })
    setNotice(null)
    try {
      const made = await api.createBot(request.body)
      showToken({ handle: made.bot.handle, token: made.token, signingSecret: made.signingSecret })
      setHandle('')
      setName('')
      await reload()
    } catch (err) {
      fail(err)
    }
  }

  const openChat = async (botId: string) => {
    const { chatId } = await chats.direct(botId)
    await app.refreshChats()
    router.push(to.chat(chatId))
  }
  const openBot = (botId: string) => void openChat(botId).catch(fail)
  const findAndOpen = () => {
    const wanted = findBotHandle(find)
    if (!wanted) return
    setNotice(null)
    void api.findBot(wanted).then(openChat).catch(fail)
  }

  const setPrivacy = (bot: OwnBot, on: boolean) => void api.setGroupPrivacy(bot.id, on).then(reload).catch(fail)

  const newToken = (bot: OwnBot) =>
    void api
      .newToken(bot.id)
      .then((token) => showToken({ handle: bot.handle, token, signingSecret: null }))
      .catch(fail)

  const remove = (bot: OwnBot) => void api.deleteBot(bot.id).then(reload).catch(fail)

  const copy = () => {
    const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined
    if (!box || !clipboard) return
    void clipboard.writeText(box.token).then(
      () => setCopied(true),
      () => {},
    )
  }

  return {
    list,
    notice,
    box,
    copied,
    handle,
    setHandle,
    name,
    setName,
    find,
    setFind,
    create,
    openBot,
    findAndOpen,
    setPrivacy,
    newToken,
    remove,
    copy,
  }
}
