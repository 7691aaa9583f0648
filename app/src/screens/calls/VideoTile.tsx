// A participant's camera: a video element bound to the publication's track, detached again when the
// publication changes or the tile goes away.
import { createElement, useEffect, useRef } from 'react'
import type { CallPublication } from '@/features/calls/room'

export interface VideoTileProps {
  publication: CallPublication
  /** Mirrored, as the user's own camera looks to them. */
  mirror: boolean
}

export function VideoTile({ publication, mirror }: VideoTileProps) {
  const ref = useRef<HTMLVideoElement | null>(null)
  const track = publication.track
  useEffect(() => {
    const el = ref.current
    if (!el || !track) return
    track.attach(el)
    return () => {
      track.detach(el)
    }
  }, [track])
  return createElement('video', {
    ref,
    autoPlay: true,
    playsInline: true,
    muted: true,
    'data-testid': 'call-video',
    style: {
      width: '100%',
      height: '100%',
      objectFit: 'cover',
      backgroundColor: '#000',
      transform: mirror ? 'scaleX(-1)' : undefined,
      display: 'block',
    },
  })
}
