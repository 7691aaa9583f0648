// A group chat's call: the header with the call's state, the notices, the tiles (grid or speaker
// layout) and the controls; a dark page with the reason when the call could not be joined.
import { useRouter } from 'expo-router'
import { useEffect, useState } from 'react'
import { Pressable, Text, View, type LayoutChangeEvent } from 'react-native'
import { callBanners, callSubtitle, useCallNames, useGroupCall } from '@/features/calls/group-call-model'
import { gridShape, MAX_TILES, speakerMain, visibleTiles } from '@/features/calls/layout'
import type { MakeRoom } from '@/features/calls/room'
import type { CallTile, GroupCallView } from '@/features/calls/session'
import { useChatList, useT } from '@/state/hooks'
import { goBack, to } from '@/shared/routing/routes'
import { isDesktop } from '@/platform/desktop/bridge'
import { errorKey } from '@/shared/texts'
import { Avatar, Banner, C, Header } from '@/platform/ui'
import type { Translate } from '@/platform/ui/types'
import { VideoTile } from './VideoTile'
import { isolate } from '@/shared/texts/bidi'

export interface GroupCallProps {
  chatId: string
  /** The media room; the media library's when absent. */
  makeRoom?: MakeRoom
}

const STRIP_W = 99
const STRIP_H = 132
const DARK = '#0E0C1F'

export default function GroupCall({ chatId, makeRoom }: GroupCallProps) {
  const t = useT()
  const router = useRouter()
  const title = useChatList((s) => s.chats.find((c) => c.id === chatId)?.title)
  const { session, view, focused } = useGroupCall(chatId, makeRoom)
  const names = useCallNames(chatId, view.tiles.length)
  const [layout, setLayout] = useState<'grid' | 'speaker'>('grid')
  const [area, setArea] = useState({ width: 0, height: 0 })
  const back = () => goBack(router, to.chat(chatId))

  // The call is over: back to the chat (only from the screen in view; a hidden one goes back when shown).
  useEffect(() => {
    if (view.status === 'ended' && focused) back()
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `back` is made anew each render and reads only the chat id
  }, [view.status, focused])

  if (view.status === 'failed') {
    // Inside the desktop window "use the app or another browser" would point at the window itself.
    const unsupported = isDesktop ? 'callUnsupportedDesktop' : 'callUnsupported'
    const key = view.error === 'call_unsupported' ? unsupported : errorKey(view.error)
    return (
      <View
        testID="call-failed"
        style={{ flex: 1, backgroundColor: DARK, alignItems: 'center', justifyContent: 'center', padding: 24, gap: 18 }}
      >
        <Text style={{ color: '#fff', fontSize: 17, textAlign: 'center', lineHeight: 28, maxWidth: 460 }}>
          {t(key === 'somethingWrong' ? 'callFailed' : key)}
        </Text>
        <Pressable
          role="button"
          testID="call-back"
          onPress={back}
          style={{ paddingHorizontal: 22, paddingVertical: 10, borderRadius: 12, borderWidth: 1, borderColor: '#fff' }}
        >
          <Text style={{ color: '#fff', fontSize: 16, fontWeight: '600' }}>{t('back')}</Text>
        </Pressable>
      </View>
    )
  }

  const nameOf = (tile: CallTile) => (tile.isLocal ? t('callYou') : isolate(names.get(tile.userId)) || '…')
  const { shown: shownIds, hidden } = visibleTiles(
    view.tiles.map((x) => x.identity),
    view.recentSpeakers,
    view.self,
    MAX_TILES,
  )
  const shown = shownIds.map((id) => view.tiles.find((x) => x.identity === id)!).filter(Boolean)
  const banners = callBanners(view)
  const onArea = (e: LayoutChangeEvent) => setArea({ width: e.nativeEvent.layout.width, height: e.nativeEvent.layout.height })

  return (
    <View testID="call-screen" style={{ flex: 1, backgroundColor: DARK }}>
      <Header title={isolate(title) || t('callStart')} sub={callSubtitle(view, t)} />
      {banners.map((key) => (
        <Banner key={key} text={t(key)} testID={`call-banner-${key}`} />
      ))}
      <View style={{ flex: 1, padding: 3 }} onLayout={onArea} testID="call-tiles">
        {area.width > 0 ? (
          layout === 'grid' ? (
            <Grid tiles={shown} area={area} nameOf={nameOf} />
          ) : (
            <Speaker tiles={shown} area={area} view={view} nameOf={nameOf} />
          )
        ) : null}
        {hidden > 0 ? (
          <View
            testID="call-more"
            style={{
              position: 'absolute',
              top: 10,
              end: 10,
              backgroundColor: 'rgba(0,0,0,0.6)',
              borderRadius: 10,
              paddingHorizontal: 10,
              paddingVertical: 4,
            }}
          >
            <Text style={{ color: '#fff', fontWeight: '700' }}>{t('callMore', { n: hidden })}</Text>
          </View>
        ) : null}
      </View>
      <Controls view={view} t={t} layout={layout} onLayout={() => setLayout(layout === 'grid' ? 'speaker' : 'grid')} session={session} />
    </View>
  )
}

function Grid({ tiles, area, nameOf }: { tiles: CallTile[]; area: { width: number; height: number }; nameOf: (t: CallTile) => string }) {
  const width = area.width - 6
  const height = area.height - 6
  const g = gridShape(tiles.length, width, height, area.width > area.height ? 16 / 9 : 0.75)
  return (
    <View style={{ flex: 1, flexDirection: 'row', flexWrap: 'wrap', alignContent: 'center', justifyContent: 'center' }}>
      {tiles.map((tile) => (
        <Tile key={tile.identity} tile={tile} width={g.tileWidth} height={g.tileHeight} name={nameOf(tile)} />
      ))}
    </View>
  )
}

function Speaker(props: {
  tiles: CallTile[]
  area: { width: number; height: number }
  view: GroupCallView
  nameOf: (t: CallTile) => string
}) {
  const { tiles, area, view, nameOf } = props
  const main = speakerMain(tiles, view.recentSpeakers, view.self)
  if (!main) return null
  const others = tiles.filter((x) => x !== main)
  const width = area.width - 6
  const mainHeight = area.height - 6 - (others.length ? STRIP_H : 0)
  return (
    <View style={{ flex: 1 }}>
      <Tile tile={main} width={width} height={mainHeight} name={nameOf(main)} />
      {others.length ? (
        <View style={{ flexDirection: 'row', height: STRIP_H, overflow: 'hidden' }}>
          {others.map((tile) => (
            <Tile key={tile.identity} tile={tile} width={STRIP_W} height={STRIP_H} name={nameOf(tile)} />
          ))}
        </View>
      ) : null}
    </View>
  )
}

function Tile({ tile, width, height, name }: { tile: CallTile; width: number; height: number; name: string }) {
  const inner = { width: Math.max(0, width - 6), height: Math.max(0, height - 6) }
  return (
    <View
      testID={`call-tile-${tile.identity}`}
      style={{
        ...inner,
        margin: 3,
        borderRadius: 14,
        overflow: 'hidden',
        borderWidth: 2,
        borderColor: tile.speaking ? C.accent : 'transparent',
        backgroundColor: '#1F1B3A',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      {tile.video ? (
        <View style={{ position: 'absolute', top: 0, left: 0, right: 0, bottom: 0 }}>
          <VideoTile publication={tile.video} mirror={tile.isLocal} />
        </View>
      ) : (
        <Avatar name={name} size={Math.max(36, Math.min(inner.width, inner.height) / 3)} />
      )}
      <View
        style={{
          position: 'absolute',
          bottom: 6,
          start: 6,
          maxWidth: '90%',
          backgroundColor: 'rgba(0,0,0,0.55)',
          borderRadius: 8,
          paddingHorizontal: 8,
          paddingVertical: 2,
        }}
      >
        <Text numberOfLines={1} style={{ color: '#fff', fontSize: 13 }}>
          {tile.micOn ? '' : '🔇 '}
          {name}
        </Text>
      </View>
    </View>
  )
}

function Controls(props: {
  view: GroupCallView
  t: Translate
  layout: 'grid' | 'speaker'
  onLayout: () => void
  session: ReturnType<typeof useGroupCall>['session']
}) {
  const { view, t, layout, onLayout, session } = props
  const running = view.status === 'live' || view.status === 'reconnecting'
  const media = running && view.canPublish
  return (
    <View style={{ flexDirection: 'row', flexWrap: 'wrap', justifyContent: 'center', gap: 10, padding: 12 }}>
      <Control label={t('callMic')} testID="call-mic" selected={view.micOn} enabled={media} onPress={() => void session.toggleMic()} />
      <Control
        label={t('callCamera')}
        testID="call-camera"
        selected={view.cameraOn}
        enabled={media}
        onPress={() => void session.toggleCamera()}
      />
      <Control
        label={t('callAudioOnlyChoice')}
        testID="call-audio-only"
        selected={view.audioOnly.chosen}
        enabled={running}
        onPress={() => session.setAudioOnly(!view.audioOnly.chosen)}
      />
      <Control
        label={t(layout === 'grid' ? 'callSpeakerView' : 'callGrid')}
        testID="call-layout"
        selected={false}
        enabled
        onPress={onLayout}
      />
      <Control label={t('callLeave')} testID="call-leave" selected={false} enabled danger onPress={() => void session.leave()} />
    </View>
  )
}

function Control(props: { label: string; testID: string; selected: boolean; enabled: boolean; danger?: boolean; onPress: () => void }) {
  const { label, testID, selected, enabled, danger, onPress } = props
  return (
    <Pressable
      role="button"
      testID={testID}
      aria-pressed={selected}
      aria-disabled={!enabled}
      disabled={!enabled}
      onPress={enabled ? onPress : undefined}
      style={{
        minWidth: 84,
        paddingHorizontal: 14,
        paddingVertical: 10,
        borderRadius: 22,
        alignItems: 'center',
        backgroundColor: danger ? C.danger : selected ? '#fff' : 'rgba(255,255,255,0.12)',
        opacity: enabled ? 1 : 0.45,
      }}
    >
      <Text style={{ color: danger ? '#fff' : selected ? DARK : '#fff', fontWeight: '600' }}>{label}</Text>
    </Pressable>
  )
}
