// The page's file pickers and voice recorder: a file input for photos, videos and documents, and the
// browser's media recorder for voice notes (or, where the webview has none, the audio samples kept by
// the page and written as a WAV file).
import type { PickerAsset } from './attachments'
import type { VoiceOptions } from './voice'
import { encodeWav } from './wav'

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

/** Decodes an image from its address; rejects when the page cannot read it. */
function decodeImage(uri: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image()
    img.onload = () => resolve(img)
    img.onerror = () => reject(new Error('not an image'))
    img.src = uri
  })
}

/**
 * A picked photo re-encoded as JPEG at `quality` (0 to 1), at its own size; transparent parts become
 * white. The name keeps its stem with ".jpg". An image the page cannot decode is handed on as picked
 * (it cannot be re-encoded here, and its receivers may still read it).
 */
export async function reencodePhoto(asset: PickerAsset, quality: number): Promise<PickerAsset> {
  let img: HTMLImageElement
  try {
    img = await decodeImage(asset.uri)
  } catch {
    return { ...asset, width: 0, height: 0 }
  }
  const width = img.naturalWidth
  const height = img.naturalHeight
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const ctx = canvas.getContext('2d')
  if (!ctx || width === 0 || height === 0) return { ...asset, width, height }
  ctx.fillStyle = '#ffffff'
  ctx.fillRect(0, 0, width, height)
  ctx.drawImage(img, 0, 0)
  const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, 'image/jpeg', quality))
  if (!blob) return { ...asset, width, height }
  URL.revokeObjectURL(asset.uri)
  const stem = (asset.name ?? '').replace(/\.[^.]*$/, '')
  return { uri: URL.createObjectURL(blob), name: stem ? `${stem}.jpg` : null, mime: 'image/jpeg', width, height, file: blob }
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
  try {
    return mediaRecording(stream, options)
  } catch (err) {
    // A webview without a working media recorder (the desktop's engine on some systems) still records:
    // the page keeps the samples itself.
    if (!(err instanceof DOMException && err.name === 'NotSupportedError')) {
      stream.getTracks().forEach((tr) => tr.stop())
      throw err
    }
  }
  try {
    return sampleRecording(stream, options.sampleRate)
  } catch (err) {
    // The microphone was granted but recording cannot start: it is let go at once, not left on.
    stream.getTracks().forEach((tr) => tr.stop())
    throw err
  }
}

function mediaRecording(stream: MediaStream, options: VoiceOptions): Recording {
  if (typeof MediaRecorder === 'undefined') throw new DOMException('no media recorder', 'NotSupportedError')
  const chunks: Blob[] = []
  const mimeType = MediaRecorder.isTypeSupported(options.web.mimeType) ? options.web.mimeType : ''
  const recorder = new MediaRecorder(stream, {
    ...(mimeType ? { mimeType } : {}),
    audioBitsPerSecond: options.web.bitsPerSecond,
  })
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

/** Keeps the microphone's samples through the page's audio graph; stopping writes them as a WAV file. */
function sampleRecording(stream: MediaStream, sampleRate: number): Recording {
  const context = new AudioContext()
  const source = context.createMediaStreamSource(stream)
  // The script processor is old but everywhere; its output stays silent (nothing is written to it).
  const processor = context.createScriptProcessor(4096, 1, 1)
  const blocks: Float32Array[] = []
  processor.onaudioprocess = (e) => blocks.push(new Float32Array(e.inputBuffer.getChannelData(0)))
  source.connect(processor)
  processor.connect(context.destination)
  void context.resume().catch(() => {})
  const startedAt = Date.now()
  return {
    startedAt,
    stop: async () => {
      processor.onaudioprocess = null
      source.disconnect()
      processor.disconnect()
      stream.getTracks().forEach((tr) => tr.stop())
      await context.close().catch(() => {})
      if (!blocks.length) return { uri: null, blob: null }
      const blob = encodeWav(blocks, context.sampleRate, sampleRate)
      return { uri: URL.createObjectURL(blob), blob }
    },
  }
}
