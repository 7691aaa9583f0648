// End-to-end encryption of call frames: the media library's frame encryption, run in its worker,
// with one shared key per call generation set into the key ring slot of that generation.
import { BaseKeyProvider, createKeyMaterialFromString, isE2EESupported, type E2EEOptions } from 'livekit-client'
import { FRAME_KEY_OPTIONS, type CallFrameKey } from './frame-keys'

/** The encryption worker's script, a web asset of the page's export. */
export const E2EE_WORKER_PATH = '/livekit-e2ee-worker.js'

class SharedFrameKeys extends BaseKeyProvider {
  constructor() {
    super(FRAME_KEY_OPTIONS)
  }

  setShared(material: CryptoKey, index: number): void {
    this.onSetEncryptionKey(material, undefined, index)
  }
}

export interface FrameEncryption {
  /** The room's encryption options. */
  e2ee: E2EEOptions
  setFrameKey(key: CallFrameKey): Promise<void>
  senderReady(trackSid: string): Promise<void>
  /** Ends the worker. */
  dispose(): void
}

/**
 * The frame encryption of a call, or null when this webview cannot take part in an encrypted call:
 * no peer connections, or no way to transform encoded frames (the media library's support test).
 */
export function frameEncryption(): FrameEncryption | null {
  if (typeof window === 'undefined' || typeof window.RTCPeerConnection === 'undefined' || !isE2EESupported()) return null
  let worker: Worker
  try {
    worker = new Worker(E2EE_WORKER_PATH)
  } catch {
    return null
  }
  const keyProvider = new SharedFrameKeys()
  return {
    e2ee: { keyProvider, worker },
    setFrameKey: async (key) => keyProvider.setShared(await createKeyMaterialFromString(key.key), key.index),
    senderReady: async () => {},
    dispose: () => worker.terminate(),
  }
}
