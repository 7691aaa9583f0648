// The page's file pickers and voice recorder: a file input for photos, videos and documents, and the
// browser's media recorder for voice notes.
import type { PickerAsset } from '../../chat/attachments'
import type { VoiceOptions } from '../../chat/voice'

/** Opens the browser's file chooser; null when the user cancels. */
export function pickFile(accept: string): Promise<PickerAsset | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input')
    input.type = 'file'
    input.accept = accept
    input.style.display = 'none'
    let done = false
    const finish = (asset: PickerAsset | null) => {
      if (done) return
      done = true
      input.remove()
      resolve(asset)
    }
    input.addEventListener('cancel', () => finish(null))
    input.addEventListener('change', () => {
      const file = input.files?.[0]
      if (!file) return finish(null)
      finish({ uri: URL.createObjectURL(file), name: file.name, mime: file.type, file })
    })
    document.body.appendChild(input)
    input.click()
  })
}

/** The natural size of a picked image; zeros when it cannot be decoded. */
export function imageDimensions(uri: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve) => {
    const img = new Image()
    img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight })
    img.onerror = () => resolve({ width: 0, height: 0 })
    img.src = uri
  })
}

/** A running recording. */
export interface Recording {
  startedAt: number
  /** Stops and answers the recording's address (null when nothing was recorded) and its bytes. */
  stop(): Promise<{ uri: string | null; blob: Blob | null }>
}

export class MicDeniedError extends Error {}

/** Asks for the microphone and starts recording with the voice settings. */
export async function startRecording(options: VoiceOptions): Promise<Recording> {
  let stream: MediaStream
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { channelCount: options.numberOfChannels, sampleRate: options.sampleRate },
    })
  } catch (err) {
    throw new MicDeniedError(String(err))
  }
  const mimeType = MediaRecorder.isTypeSupported(options.web.mimeType) ? options.web.mimeType : ''
  const recorder = new MediaRecorder(stream, {
    ...(mimeType ? { mimeType } : {}),
    audioBitsPerSecond: options.web.bitsPerSecond,
  })
  const chunks: Blob[] = []
  recorder.addEventListener('dataavailable', (e) => {
    if (e.data.size > 0) chunks.push(e.data)
  })
  recorder.start()
  const startedAt = Date.now()
  return {
    startedAt,
    stop: () =>
      new Promise((resolve) => {
        const release = () => stream.getTracks().forEach((tr) => tr.stop())
        if (recorder.state === 'inactive') {
          release()
          resolve({ uri: null, blob: null })
          return
        }
        recorder.addEventListener(
          'stop',
          () => {
            release()
            if (!chunks.length) return resolve({ uri: null, blob: null })
            const blob = new Blob(chunks, { type: recorder.mimeType || chunks[0]!.type })
            resolve({ uri: URL.createObjectURL(blob), blob })
          },
          { once: true },
        )
        recorder.stop()
      }),
  }
}
