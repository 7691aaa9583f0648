import { useCallback, useDeferredValue, useMemo, type ReactNode } from 'react'
import { FlatList, Pressable, Text, View } from 'react-native'
import type { ChatSummary } from '@/platform/api/contract/chats'
import { Button } from '@/platform/ui/Button'
import { Field } from '@/platform/ui/Field'
import { Header } from '@/platform/ui/Header'
import { IconBtn } from '@/platform/ui/IconBtn'
import { C, FIXED } from '@/platform/ui/theme'
import type { Translate } from '@/platform/ui/types'
import { CHAT_ROW_HEIGHT, ChatRow } from './ChatRow'
import { filterChats, warmSearch } from '@/features/chats/filter'
import { previewText } from '@/features/chats/preview'

export interface ChatListViewProps {
  t: Translate
  /** The realtime connection is up. */
  online: boolean
  /** The app state's chats, in its order. */
  chats: readonly ChatSummary[]
  userId: string | null
  /** The MLS preview text of an MLS chat, or null when it has none. */
  mlsPreviewOf: (chatId: string) => string | null
  /** The chat open in the right pane (wide layout only), or null. */
  selectedId: string | null
  query: string
  onQueryChange: (query: string) => void
  onOpenChat: (chatId: string) => void
  onSettings: () => void
  onNew: () => void
  onSpaces: () => void
  /** The other pane of the wide layout shows the spaces: their tab is the current one. */
  spacesOpen?: boolean
  /** Back to the chat list from the spaces (the chats tab while the spaces are open). */
  onChats?: () => void
  /** A notice about the whole list (the encrypted chats paused), drawn under the tabs. */
  notice?: ReactNode
  /** The story strip, drawn between the offline strip and the search field. */
  stories?: ReactNode
  /** The time that decides mutes; the current time when absent. */
  now?: number
}

const TAB_CURRENT = {
  borderColor: 'rgba(255, 255, 255, 0.7)',
  backgroundColor: FIXED.iconBtnGround,
} as const
const TAB_OTHER = { borderColor: 'transparent' } as const

/**
 * The two tabs under the header: the chat list and the spaces. The chat list is the current one, but
 * for the list pane of the wide layout while the other pane shows the spaces (or a space): then the
 * spaces tab is, and the chats tab leads back to the list's own pane.
 */
export function ChatTabs({
  t,
  onSpaces,
  spacesOpen = false,
  onChats,
}: {
  t: Translate
  onSpaces: () => void
  spacesOpen?: boolean
  onChats?: () => void
}) {
  const tab = { flex: 1, alignItems: 'center', paddingVertical: 8, borderRadius: 10, borderWidth: 1 } as const
  return (
    <View style={{ flexDirection: 'row', gap: 8, backgroundColor: C.primary, paddingHorizontal: 12, paddingBottom: 10 }}>
      <Pressable
        role="tab"
        aria-selected={!spacesOpen}
        disabled={!spacesOpen}
        onPress={onChats}
        testID="tab-chats"
        style={[tab, spacesOpen ? TAB_OTHER : TAB_CURRENT]}
      >
        <Text style={{ color: spacesOpen ? FIXED.infoGround : '#FFFFFF', fontWeight: '700' }}>{t('chats')}</Text>
      </Pressable>
      <Pressable
        role="tab"
        aria-selected={spacesOpen}
        onPress={onSpaces}
        testID="tab-spaces"
        style={[tab, spacesOpen ? TAB_CURRENT : TAB_OTHER]}
      >
        <Text style={{ color: spacesOpen ? '#FFFFFF' : FIXED.infoGround, fontWeight: '700' }}>{`🏫 ${t('spaces')}`}</Text>
      </Pressable>
    </View>
  )
}

/** The notice shown while the realtime connection is down. */
export function OfflineStrip({ t }: { t: Translate }) {
  return (
    <View testID="offline" style={{ backgroundColor: FIXED.warnGround, padding: 8 }}>
      <Text style={{ color: FIXED.warnText, fontSize: 13, textAlign: 'center' }}>{t('offlineBanner')}</Text>
    </View>
  )
}

/** What the list shows when the user has no chat at all. */
export function NoChats({ t, onNew }: { t: Translate; onNew: () => void }) {
  return (
    <View testID="no-chats" style={{ padding: 24, gap: 12 }}>
      <Text style={{ textAlign: 'center', fontSize: 15, color: C.muted }}>{t('noChats')}</Text>
      <Button title={t('joinByLink')} onPress={onNew} />
      <Button title={t('addContact')} kind="ghost" onPress={onNew} />
    </View>
  )
}

const getItemLayout = (_: unknown, index: number) => ({ length: CHAT_ROW_HEIGHT, offset: CHAT_ROW_HEIGHT * index, index })
const keyOf = (chat: ChatSummary) => chat.id

/**
 * The chat list screen's drawing: header, tabs, offline strip, story strip, search field and the
 * rows. Only the rows in and near the visible window are rendered, so thousands of chats scroll
 * and filter without drawing them all.
 */
export function ChatListView(props: ChatListViewProps) {
  const { t, online, chats, userId, mlsPreviewOf, selectedId, query, onQueryChange, onOpenChat } = props
  const now = props.now ?? Date.now()
  // The field shows each keystroke at once; the list follows at a lower priority, so typing never
  // waits for rows to be drawn.
  const listQuery = useDeferredValue(query)
  const shown = useMemo(() => filterChats(chats, listQuery, mlsPreviewOf), [chats, listQuery, mlsPreviewOf])
  const renderItem = useCallback(
    ({ item }: { item: ChatSummary }) => {
      const last = item.lastMessage
      const mine = !!last && last.senderId !== null && last.senderId === userId
      const preview = previewText(last, { t, userId, mlsPreview: item.mls ? mlsPreviewOf(item.id) : null })
      return <ChatRow chat={item} preview={preview} mine={mine} selected={item.id === selectedId} now={now} t={t} onOpen={onOpenChat} />
    },
    [t, userId, mlsPreviewOf, selectedId, now, onOpenChat],
  )
  return (
    <View style={{ flex: 1, backgroundColor: C.surface }}>
      <Header
        title={t('chats')}
        sub={online ? t('online') : '…'}
        left={<IconBtn label="⚙" onPress={props.onSettings} testID="open-settings" />}
        right={<IconBtn label="＋" onPress={props.onNew} testID="open-new" />}
      />
      <ChatTabs
        t={t}
        onSpaces={props.onSpaces}
        spacesOpen={props.spacesOpen ?? false}
        {...(props.onChats ? { onChats: props.onChats } : {})}
      />
      {props.notice}
      {online ? null : <OfflineStrip t={t} />}
      {props.stories}
      <View style={{ paddingHorizontal: 10, paddingTop: 10 }}>
        <Field
          placeholder={t('search')}
          value={query}
          onChangeText={onQueryChange}
          onFocus={() => warmSearch(chats, mlsPreviewOf)}
          testID="chat-search"
        />
      </View>
      {chats.length === 0 ? (
        <NoChats t={t} onNew={props.onNew} />
      ) : (
        <FlatList
          style={{ flex: 1 }}
          data={shown}
          keyExtractor={keyOf}
          renderItem={renderItem}
          getItemLayout={getItemLayout}
          initialNumToRender={14}
          maxToRenderPerBatch={10}
          windowSize={3}
          testID="chat-list"
        />
      )}
    </View>
  )
}
