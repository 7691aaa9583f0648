// The browser's camera reading QR codes, where the page has a camera and a QR detector; otherwise the
// black square with a note, and the paste field below it does the work.
import { useEffect, useRef, useState } from 'react'
import { Text, View } from 'react-native'
import { C } from '@/platform/ui'

interface Detector {
  detect(source: HTMLVideoElement): Promise<{ rawValue: string }[]>
}
type DetectorClass = new (options: { formats: string[] }) => Detector

export interface CameraScanProps {
  onCode: (text: string) => void
  /** Shown over the black square while the camera is not running. */
  note: string
}

const SIZE = 280

function detectorClass(): DetectorClass | null {
  const found = (globalThis as { BarcodeDetector?: DetectorClass }).BarcodeDetector
  return typeof found === 'function' ? found : null
}

export function CameraScan({ onCode, note }: CameraScanProps) {
  const video = useRef<HTMLVideoElement | null>(null)
  const [running, setRunning] = useState(false)
  const handler = useRef(onCode)
  handler.current = onCode

  useEffect(() => {
    const Detector = detectorClass()
    const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined
    if (!Detector || !media?.getUserMedia) return
    let stream: MediaStream | null = null
    let timer: ReturnType<typeof setInterval> | null = null
    let live = true
    const detector = new Detector({ formats: ['qr_code'] })
    media.getUserMedia({ video: { facingMode: 'environment' }, audio: false }).then(
      async (s) => {
        if (!live) return s.getTracks().forEach((track) => track.stop())
        stream = s
        const el = video.current
        if (!el) return
        el.srcObject = s
        await el.play().catch(() => undefined)
        setRunning(true)
        let reading = false
        timer = setInterval(() => {
          if (reading || el.readyState < 2) return
          reading = true
          detector
            .detect(el)
            .then((codes) => codes.forEach((c) => handler.current(c.rawValue)))
            .catch(() => undefined)
            .finally(() => (reading = false))
        }, 300)
      },
      // no camera, or not allowed: pasting still works
      () => undefined,
    )
    return () => {
      live = false
      if (timer) clearInterval(timer)
      stream?.getTracks().forEach((track) => track.stop())
    }
  }, [])

  return (
    <View
      testID="camera"
      style={{
        width: SIZE,
        height: SIZE,
        borderRadius: 16,
        overflow: 'hidden',
        backgroundColor: '#000',
        alignSelf: 'center',
        justifyContent: 'center',
      }}
    >
      <video ref={video} muted playsInline style={{ width: SIZE, height: SIZE, objectFit: 'cover', display: running ? 'block' : 'none' }} />
      {running ? null : <Text style={{ color: C.primarySubText, textAlign: 'center', padding: 16 }}>{note}</Text>}
    </View>
  )
}
