// The composer's model: the sticker picker and attach sheet, a file being handed over, a voice note
// being recorded with its clock, the text field (which carries the focus from one chat's composer to
// the next), and the actions that pick a file, record and stop.
import { useEffect, useLayoutEffect, useRef, useState } from 'react'
import type { TextInput } from 'react-native'
import { usePreferences, useRtl, useSession, useT } from '@/state/hooks'
import type { StringKey } from '@/shared/texts'
import { documentFile, photoFile, photoQuality, videoFile, type PickedFile } from './attachments'
import { finishVoiceNote } from './composer'
import { MicDeniedError, pickFile, reencodePhoto, startRecording, type Recording } from './pickers'
import { useRecentStickers } from './sticker-store'
import { voiceOptions } from './voice'

export type FileKind = 'image' | 'file' | 'voice'

export interface ComposerHandlers {
  onFile: (file: PickedFile, kind: FileKind, extra: Record<string, unknown>) => Promise<unknown>
  onError: (key: StringKey) => void
  /**
   * Hands the field's focus from one chat's composer to the next: when this composer goes away it
   * notes whether its field had the focus, and a composer that comes with the focus noted takes it.
   */
  focusCarry?: { focused: boolean }
  /**
   * Changes to a new non-null value when the field's text was put in for the user to go on with (the
   * message chosen for editing): the field then takes the focus with the cursor after the text.
   */
  focusKey?: string | null
}

export function useComposer({ onFile, onError, focusCarry, focusKey }: ComposerHandlers) {
  const t = useT()
  const userId = useSession((s) => s.userId)
  const lowData = usePreferences((s) => s.lowData)
  const rtl = useRtl()
  const { recent, remember } = useRecentStickers(userId)
  const [picker, setPicker] = useState(false)
  const [attach, setAttach] = useState(false)
  const [busy, setBusy] = useState(false)
  const [recording, setRecording] = useState<Recording | null>(null)
  const [elapsed, setElapsed] = useState(0)
  const input = useRef<TextInput>(null)
  const live = useRef<Recording | null>(null)
  // Runs before the field leaves the page, while it may still have the focus.
  useLayoutEffect(() => {
    if (!focusCarry) return
    if (focusCarry.focused) input.current?.focus()
    focusCarry.focused = false
    return () => {
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the field as it is when the composer goes, which is what carries the focus
      focusCarry.focused = input.current?.isFocused() ?? false
    }
  }, [focusCarry])

  // A passive effect: it runs after the sheet that chose the action has gone and given the focus back
  // to what had it before, so the field keeps it.
  useEffect(() => {
    if (!focusKey) return
    const field = input.current
    if (!field) return
    field.focus()
    const dom = field as unknown as { value?: unknown; setSelectionRange?: (start: number, end: number) => void }
    if (typeof dom.value === 'string') dom.setSelectionRange?.(dom.value.length, dom.value.length)
  }, [focusKey])

  useEffect(() => {
    if (!recording) return
    const timer = setInterval(() => setElapsed(Date.now() - recording.startedAt), 250)
    return () => clearInterval(timer)
  }, [recording])
  // A recording under way when the composer goes away is stopped and thrown away.
  useEffect(
    () => () => {
      void live.current?.stop().then((r) => r.uri && URL.revokeObjectURL(r.uri))
      live.current = null
    },
    [],
  )

  const handOver = (file: PickedFile, kind: FileKind, extra: Record<string, unknown>) => {
    setBusy(true)
    void Promise.resolve()
      .then(() => onFile(file, kind, extra))
      .catch(() => {})
      .finally(() => setBusy(false))
  }

  const pick = async (what: 'photo' | 'video' | 'document') => {
    const asset = await pickFile(what === 'photo' ? 'image/*' : what === 'video' ? 'video/*' : '*/*')
    if (!asset) return
    if (what === 'photo') {
      const { file, extra } = photoFile(await reencodePhoto(asset, photoQuality(lowData)))
      handOver(file, 'image', extra)
    } else if (what === 'video') {
      handOver(videoFile(asset), 'file', {})
    } else {
      handOver(documentFile(asset), 'file', {})
    }
  }

  const record = async () => {
    let r: Recording
    try {
      r = await startRecording(voiceOptions(lowData))
    } catch (err) {
      onError(err instanceof MicDeniedError ? 'micDenied' : 'somethingWrong')
      return
    }
    live.current = r
    setElapsed(0)
    setRecording(r)
  }

  const stop = async (cancelled: boolean) => {
    const r = live.current
    if (!r) return
    live.current = null
    setRecording(null)
    const durationMs = Date.now() - r.startedAt
    const got = await r.stop().catch(() => ({ uri: null, blob: null }))
    const done = await finishVoiceNote({
      cancelled,
      uri: got.uri,
      durationMs,
      read: async () => {
        if (!got.blob) throw new Error('no bytes')
        return got.blob
      },
    })
    if (!done) {
      if (got.uri) URL.revokeObjectURL(got.uri)
      return
    }
    handOver(done.file, 'voice', done.extra)
  }

  /** The sticker picker opens with the field's keyboard away, and closes again. */
  const togglePicker = () => {
    input.current?.blur()
    setPicker((v) => !v)
  }

  return {
    t,
    rtl,
    recent,
    remember,
    picker,
    setPicker,
    togglePicker,
    attach,
    setAttach,
    busy,
    recording,
    elapsed,
    input,
    pick,
    record,
    stop,
  }
}

export type ComposerModel = ReturnType<typeof useComposer>
