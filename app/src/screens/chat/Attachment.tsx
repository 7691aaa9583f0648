// How a message's attachment looks in the list: photo, voice note, video and file tiles, the expired
// bubble, and a file that is still being uploaded.
import { useEffect, useRef, useState } from 'react'
import { Image, Pressable, Text, View } from 'react-native'
import type { MessageAttachment } from '@/platform/api/contract/messages'
import { fileBadge, fileLabel, imageSize, pressToLoadHeight, videoSize, TILE_WIDTH } from '@/features/chat/attachments'
import { expiredKindName, expiredLabel, kindSymbol, uploadPercent, uploadingText } from '@/features/chat/composer'
import { isMediaExpired } from '@/platform/media'
import { useAttachmentSource, useOpenAttachment } from '@/features/chat/use-media'
import { usePreferences, useT } from '@/state/hooks'
import { C, fmtDuration, fmtSize, type BubbleInk } from '@/platform/ui'
import { isolate } from '@/shared/texts/bidi'

export const LONG_PRESS_MS = 350

interface AttachmentMessage {
  attachment: MessageAttachment | null
}

export interface AttachmentProps {
  m: AttachmentMessage
  mine: boolean
  /** End-to-end media: cannot be opened on the desktop. */
  sealed?: boolean
  ink: BubbleInk
  onLongPress?: () => void
}

/** The attachment of a message, drawn by its kind; files and sealed media as a file row. */
export function Attachment({ m, mine, sealed = false, ink, onLongPress }: AttachmentProps) {
  const a = m.attachment
  if (!a) return null
  if (a.expired) return <ExpiredBubble m={{ attachment: a }} mine={mine} ink={ink} />
  if (sealed) return <FileTile a={a} sealed ink={ink} onLongPress={onLongPress} mine={mine} />
  switch (a.kind) {
    case 'image':
      return <ImageTile a={a} mine={mine} ink={ink} />
    case 'voice':
      return <VoiceTile a={a} mine={mine} ink={ink} />
    case 'video':
      return <VideoTile a={a} mine={mine} ink={ink} onLongPress={onLongPress} />
    default:
      return <FileTile a={a} sealed={false} ink={ink} onLongPress={onLongPress} mine={mine} />
  }
}

function ImageTile({ a, mine, ink }: { a: MessageAttachment; mine: boolean; ink: BubbleInk }) {
  const lowData = usePreferences((s) => s.lowData)
  const t = useT()
  const [asked, setAsked] = useState(!lowData)
  const state = useAttachmentSource(a, asked)
  const size = imageSize(a)
  if (state.expired) return <ExpiredBubble m={{ attachment: a }} mine={mine} ink={ink} />
  if (!asked) {
    return (
      <Pressable
        testID="image-load"
        accessibilityRole="button"
        onPress={() => setAsked(true)}
        style={[tile.photo, { width: size.width, height: pressToLoadHeight(a), alignItems: 'center', justifyContent: 'center' }]}
      >
        <Text style={{ fontSize: 28 }}>🖼</Text>
        <Text style={{ color: C.muted, fontSize: 13 }}>
          {t('tapToLoad')} · {fmtSize(a.size)}
        </Text>
      </Pressable>
    )
  }
  return (
    <View style={[tile.photo, size]} testID="image-tile">
      {state.source ? <Image source={{ uri: state.source.uri }} style={size} resizeMode="cover" accessibilityLabel={t('photo')} /> : null}
    </View>
  )
}

function VoiceTile({ a, mine, ink }: { a: MessageAttachment; mine: boolean; ink: BubbleInk }) {
  const lowData = usePreferences((s) => s.lowData)
  const t = useT()
  const [asked, setAsked] = useState(!lowData)
  const state = useAttachmentSource(a, asked)
  const audio = useRef<HTMLAudioElement | null>(null)
  const [playing, setPlaying] = useState(false)
  const [position, setPosition] = useState(0)
  const [started, setStarted] = useState(false)
  const [playerMs, setPlayerMs] = useState(0)
  const uri = state.source?.uri ?? null
  useEffect(() => {
    if (!uri || typeof Audio === 'undefined') return
    const el = new Audio(uri)
    audio.current = el
    const tick = () => setPosition(el.currentTime * 1000)
    const meta = () => setPlayerMs(Number.isFinite(el.duration) ? el.duration * 1000 : 0)
    const stop = () => setPlaying(false)
    el.addEventListener('timeupdate', tick)
    el.addEventListener('loadedmetadata', meta)
    el.addEventListener('ended', stop)
    el.addEventListener('pause', stop)
    return () => {
      el.pause()
      el.removeEventListener('timeupdate', tick)
      el.removeEventListener('loadedmetadata', meta)
      el.removeEventListener('ended', stop)
      el.removeEventListener('pause', stop)
      audio.current = null
    }
  }, [uri])
  if (state.expired) return <ExpiredBubble m={{ attachment: a }} mine={mine} ink={ink} />
  const duration = playerMs || a.durationMs || 0
  const press = () => {
    const el = audio.current
    if (!uri || !el) {
      setAsked(true)
      return
    }
    if (playing) {
      el.pause()
      return
    }
    if (duration > 0 && duration - el.currentTime * 1000 <= 50) el.currentTime = 0
    setStarted(true)
    void el.play().then(
      () => setPlaying(true),
      () => setPlaying(false),
    )
  }
  const share = duration > 0 ? Math.min(1, position / duration) : 0
  return (
    <View style={{ flexDirection: 'row', alignItems: 'center', gap: 10, width: 220 }} testID="voice-tile">
      <Pressable
        accessibilityRole="button"
        accessibilityLabel={t('voiceNote')}
        onPress={press}
        style={{ width: 40, height: 40, borderRadius: 20, backgroundColor: ink.control, alignItems: 'center', justifyContent: 'center' }}
      >
        <Text style={{ color: ink.controlText, fontSize: 15 }}>{playing ? '❚❚' : '▶'}</Text>
      </Pressable>
      <View style={{ flex: 1, gap: 6 }}>
        <View style={{ height: 4, borderRadius: 2, backgroundColor: ink.track, overflow: 'hidden' }}>
          <View style={{ width: `${share * 100}%`, height: 4, backgroundColor: ink.accent }} />
        </View>
        <Text style={{ color: ink.muted, fontSize: 12 }}>
          {'🎤 '}
          {fmtDuration(playing || started ? position : duration)}
          {uri ? '' : ` · ${fmtSize(a.size)}`}
        </Text>
      </View>
    </View>
  )
}

function pressTiming(onPress: () => void, onLongPress?: () => void) {
  return {
    onPress,
    onLongPress,
    delayLongPress: LONG_PRESS_MS,
  }
}

function useOpener(a: MessageAttachment, sealed: boolean) {
  const openFile = useOpenAttachment()
  const [opening, setOpening] = useState(false)
  const [failed, setFailed] = useState<'mediaFailed' | 'noAppToOpen' | null>(null)
  const [expired, setExpired] = useState(false)
  const open = () => {
    if (opening) return
    if (sealed) {
      // End-to-end files are opened only by the phone app.
      setFailed('mediaFailed')
      return
    }
    setOpening(true)
    setFailed(null)
    openFile(a).then(
      () => setOpening(false),
      (err: unknown) => {
        setOpening(false)
        if (isMediaExpired(err)) setExpired(true)
        else setFailed((err as { code?: unknown })?.code === 'no_app_to_open' ? 'noAppToOpen' : 'mediaFailed')
      },
    )
  }
  return { open, opening, failed, expired }
}

function VideoTile({ a, mine, ink, onLongPress }: { a: MessageAttachment; mine: boolean; ink: BubbleInk; onLongPress?: () => void }) {
  const t = useT()
  const o = useOpener(a, false)
  const size = videoSize(a)
  if (o.expired) return <ExpiredBubble m={{ attachment: a }} mine={mine} ink={ink} />
  return (
    <Pressable
      testID="video-tile"
      accessibilityRole="button"
      accessibilityLabel={t('video')}
      {...pressTiming(o.open, onLongPress)}
      style={[
        {
          width: size.width,
          height: size.height,
          backgroundColor: '#1F1B2E',
          borderRadius: 10,
          overflow: 'hidden',
          alignItems: 'center',
          justifyContent: 'center',
          opacity: o.opening ? 0.7 : 1,
        },
      ]}
    >
      {a.preview ? (
        <Image
          source={{ uri: `data:image/png;base64,${a.preview}` }}
          blurRadius={8}
          style={{ position: 'absolute', top: 0, left: 0, width: size.width, height: size.height }}
        />
      ) : null}
      <View
        style={{
          width: 52,
          height: 52,
          borderRadius: 26,
          backgroundColor: 'rgba(0,0,0,0.45)',
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        <Text style={{ color: '#fff', fontSize: 20 }}>▶</Text>
      </View>
      <View
        style={{
          position: 'absolute',
          bottom: 6,
          start: 6,
          backgroundColor: 'rgba(0,0,0,0.5)',
          borderRadius: 6,
          paddingHorizontal: 6,
          paddingVertical: 2,
        }}
      >
        <Text style={{ color: '#fff', fontSize: 11 }}>
          {a.durationMs ? `${fmtDuration(a.durationMs)} · ` : ''}
          {fmtSize(a.size)}
        </Text>
      </View>
      {o.failed ? <Text style={{ position: 'absolute', top: 6, color: '#fff', fontSize: 12 }}>{t(o.failed)}</Text> : null}
    </Pressable>
  )
}

function FileTile({
  a,
  sealed,
  mine,
  ink,
  onLongPress,
}: {
  a: MessageAttachment
  sealed: boolean
  mine: boolean
  ink: BubbleInk
  onLongPress?: () => void
}) {
  const t = useT()
  const o = useOpener(a, sealed)
  if (o.expired) return <ExpiredBubble m={{ attachment: a }} mine={mine} ink={ink} />
  return (
    <Pressable
      testID="file-tile"
      accessibilityRole="button"
      {...pressTiming(o.open, onLongPress)}
      style={{ flexDirection: 'row', alignItems: 'center', gap: 10, width: TILE_WIDTH, opacity: o.opening ? 0.7 : 1 }}
    >
      <View style={{ width: 40, height: 40, borderRadius: 8, backgroundColor: C.accent, alignItems: 'center', justifyContent: 'center' }}>
        <Text style={{ color: C.onAccent, fontSize: 11, fontWeight: '800' }}>{fileBadge(a.name)}</Text>
      </View>
      <View style={{ flex: 1, minWidth: 0 }}>
        <Text numberOfLines={1} style={{ color: ink.text, fontSize: 14, fontWeight: '600' }}>
          {fileLabel(a)}
        </Text>
        {o.failed ? (
          <Text style={{ color: ink.danger, fontSize: 12 }}>{t(o.failed)}</Text>
        ) : (
          <Text style={{ color: ink.muted, fontSize: 12 }}>
            {fmtSize(a.size)} · {t('tapToLoadFile')}
          </Text>
        )}
      </View>
    </Pressable>
  )
}

export interface ExpiredBubbleProps {
  m: AttachmentMessage
  mine: boolean
  ink?: BubbleInk
}

/** A file the server no longer keeps: the kind's symbol, why, and what it was. */
export function ExpiredBubble({ m, ink }: ExpiredBubbleProps) {
  const t = useT()
  const a = m.attachment
  if (!a) return null
  const text = ink?.text ?? C.text
  const muted = ink?.muted ?? C.muted
  const kind = { kind: a.kind, name: a.name, mime: a.mime }
  return (
    <View
      testID="expired-bubble"
      role="img"
      aria-label={expiredLabel(t, kind)}
      style={{
        flexDirection: 'row',
        gap: 10,
        alignItems: 'center',
        padding: 8,
        borderRadius: 10,
        minWidth: 200,
        maxWidth: 260,
        backgroundColor: ink?.panel ?? C.surface,
      }}
    >
      <View
        style={{
          width: 40,
          height: 40,
          borderRadius: 8,
          borderWidth: 1,
          borderStyle: 'dashed',
          borderColor: muted,
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        <Text style={{ fontSize: 18 }}>{kindSymbol(a.kind)}</Text>
      </View>
      <View style={{ flex: 1, minWidth: 0 }}>
        <Text style={{ color: text, fontWeight: '600', fontSize: 13 }}>{t('mediaExpired')}</Text>
        <Text style={{ color: muted, fontSize: 12 }}>{t('mediaExpiredHint')}</Text>
        <Text numberOfLines={1} style={{ color: muted, fontSize: 12 }}>
          {expiredKindName(t, kind)} · {fmtSize(a.size)}
        </Text>
      </View>
    </View>
  )
}

export interface PendingFileProps {
  kind: string
  name: string
  progress?: number | null
  ink: BubbleInk
}

/** A file still being uploaded: its kind and name, and the progress once known. */
export function PendingFile({ kind, name, progress, ink }: PendingFileProps) {
  const t = useT()
  const percent = uploadPercent(progress)
  return (
    <View testID="pending-file" style={{ gap: 6, minWidth: 180 }}>
      <Text numberOfLines={1} style={{ color: ink.muted, fontSize: 13 }}>
        {kindSymbol(kind)} {isolate(name)}
      </Text>
      {percent !== null ? (
        <>
          <View
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent}
            style={{ height: 4, borderRadius: 2, backgroundColor: ink.track, overflow: 'hidden' }}
          >
            <View style={{ width: `${percent}%`, height: 4, backgroundColor: ink.accent }} />
          </View>
          <Text style={{ color: ink.muted, fontSize: 12 }}>{uploadingText(t, progress)}</Text>
        </>
      ) : null}
    </View>
  )
}

const tile = {
  photo: { borderRadius: 10, backgroundColor: '#E9E6DF', overflow: 'hidden' as const },
}

export { TILE_WIDTH }
