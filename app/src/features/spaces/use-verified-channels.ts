// The verified channels screen's model: the channel list (all categories and no search at first,
// ended with the screen), its filter and next page, opening a channel (subscribing first when not
// yet joined, one at a time), and the error to show.
import { useRouter } from 'expo-router'
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react'
import type { ChannelCategory, VerifiedChannel } from '@/platform/api/contract/channels'
import { useBack } from '@/shared/routing/navigation'
import { to } from '@/shared/routing/routes'
import { errorKey, type StringKey } from '@/shared/texts'
import { useActions, usePreferences, useRtl, useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { ChannelList } from './channels'

export function useVerifiedChannels() {
  const { channels } = useResources()
  const app = useActions()
  const router = useRouter()
  const back = useBack('/spaces')
  const t = useT()
  const rtl = useRtl()
  const lang = usePreferences((p) => p.lang)
  const list = useMemo(() => new ChannelList(channels.verified), [channels])
  const state = useSyncExternalStore(list.subscribe, list.getSnapshot)
  const [opening, setOpening] = useState<string | null>(null)
  const [failed, setFailed] = useState<StringKey | null>(null)

  useEffect(() => {
    list.setFilter({ category: null, q: '' })
    return () => list.dispose()
  }, [list])

  const setCategory = (category: ChannelCategory | null) => list.setFilter({ ...state.filter, category })
  const setText = (q: string) => list.setFilter({ ...state.filter, q })
  const canShowMore = () => list.canShowMore()
  const showMore = () => list.showMore()

  const open = async (channel: VerifiedChannel) => {
    if (opening) return
    setOpening(channel.id)
    setFailed(null)
    try {
      const chatId = channel.joined ? channel.id : await channels.join(channel.handle)
      await app.refreshChats().catch(() => {})
      router.push(to.chat(chatId))
    } catch (err) {
      setFailed(errorKey(err))
    } finally {
      setOpening(null)
    }
  }

  const error = failed ?? (state.error ? errorKey(state.error) : null)
  return { t, rtl, lang, back, state, setCategory, setText, canShowMore, showMore, opening, open, error }
}

export type VerifiedChannelsModel = ReturnType<typeof useVerifiedChannels>
