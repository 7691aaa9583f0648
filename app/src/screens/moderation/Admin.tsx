// The moderators' console: today's figures, then four tabs: the queue of appeals and reports (worked
// by keyboard), verification of spaces and channels with look-alike names, users, and the log.
import { useCallback, useRef, useState } from 'react'
import { Pressable, ScrollView, Text, View } from 'react-native'
import { fmtNumber } from '@/shared/lib/formats'
import { CONSOLE_TAB_LABEL, CONSOLE_TABS, STAT_ROWS, statValue, type ConsoleTab } from '@/features/moderation/console-model'
import { useAdmin } from '@/features/moderation/use-admin'
import { useBack } from '@/shared/routing/navigation'
import { usePreferences, useSession, useT } from '@/state'
import { RTL } from '@/shared/texts'
import { Banner, C, Header, IconBtn, s } from '@/platform/ui'
import { Figure } from './ModerationParts'
import { QueueTab } from './QueueTab'
import { AuditTab, UsersTab } from './UsersTab'
import { VerifyTab } from './VerifyTab'

/** Where a moved selection's card comes to rest: this far below the top of the view. */
const SCROLL_MARGIN = 80

export default function Admin() {
  const t = useT()
  const lang = usePreferences((p) => p.lang)
  const rtl = RTL[lang]
  const role = useSession((p) => p.me?.platformRole ?? '')
  const back = useBack('/settings')
  const [tab, setTab] = useState<ConsoleTab>('queue')
  const tabRef = useRef(tab)
  tabRef.current = tab
  const scroller = useRef<ScrollView>(null)

  const scrollTo = useCallback((itemKey: string) => {
    const view = scroller.current as unknown as { getScrollableNode?(): HTMLElement } | null
    const node = view?.getScrollableNode?.()
    const card = node?.querySelector<HTMLElement>(`[data-testid="queue-item-${CSS.escape(itemKey)}"]`)
    if (!node || !card) return
    const top = node.scrollTop + card.getBoundingClientRect().top - node.getBoundingClientRect().top - SCROLL_MARGIN
    scroller.current?.scrollTo({ y: Math.max(0, top), animated: false })
  }, [])

  const { c, actions } = useAdmin({ queueShown: () => tabRef.current === 'queue', scrollTo })
  const props = { c, t, lang, rtl, actions }

  return (
    <View style={s.screen} testID="screen-admin">
      <Header title={t('admin')} sub={role} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <ScrollView ref={scroller} contentContainerStyle={{ padding: 14, gap: 12, maxWidth: 900, width: '100%', alignSelf: 'center' }}>
        <Text style={{ color: C.text, fontSize: 15, fontWeight: '700' }}>{t('adminStats')}</Text>
        <View style={{ flexDirection: 'row', flexWrap: 'wrap', gap: 8 }}>
          {STAT_ROWS.map((row) => {
            const v = statValue(c.lists.stats, row.member)
            return <Figure key={row.member} value={v === '–' ? v : fmtNumber(lang, v)} label={t(row.label)} testID={`stat-${row.member}`} />
          })}
        </View>
        <View role="tablist" style={{ flexDirection: 'row', flexWrap: 'wrap', gap: 6, borderBottomWidth: 1, borderBottomColor: C.line }}>
          {CONSOLE_TABS.map((id) => {
            const on = id === tab
            const count = id === 'queue' && c.queue.items.length > 0 ? ` (${fmtNumber(lang, c.queue.items.length)})` : ''
            return (
              <Pressable
                key={id}
                role="tab"
                aria-selected={on}
                onPress={() => setTab(id)}
                testID={`tab-${id}`}
                style={{
                  paddingVertical: 10,
                  paddingHorizontal: 14,
                  borderBottomWidth: 3,
                  borderBottomColor: on ? C.accent : 'transparent',
                }}
              >
                <Text style={{ color: on ? C.primary : C.muted, fontWeight: on ? '700' : '500' }}>{t(CONSOLE_TAB_LABEL[id]) + count}</Text>
              </Pressable>
            )
          })}
        </View>
        <Banner text={c.banner} kind="error" testID="admin-banner" />
        {tab === 'queue' ? <QueueTab c={c} t={t} lang={lang} /> : null}
        {tab === 'verify' ? <VerifyTab {...props} /> : null}
        {tab === 'users' ? <UsersTab {...props} /> : null}
        {tab === 'audit' ? <AuditTab c={c} lang={lang} /> : null}
      </ScrollView>
    </View>
  )
}
