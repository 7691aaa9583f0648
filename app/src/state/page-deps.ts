// The page's own pieces for the app state: the uploads and the MLS chat engine are built elsewhere and
// plugged in here (the outbox and its senders are the state's own).
import { Api } from '@/platform/api/api'
import { connectRealtime } from '@/platform/api/realtime'
import { resourcesOf } from '@/platform/api/resources'
import { isDesktop } from '@/platform/desktop/bridge'
import { createImportedHistory as makeImportedHistory } from '@/features/import/imported-history'
import { secureDel, secureGet, secureSet } from '@/platform/desktop/secure-storage'
import { sendPendingReceipts } from '@/platform/media/receipts'
import type { MlsChats } from '@/platform/mls/chat-engine'
import type { MlsEngineOptions } from '@/platform/mls/start'
import { isForeground, onForeground } from '@/platform/notifications/visibility'
import { newClientId as makeClientId } from '@/platform/outbox'
import { createUploads as makeUploads, type UploadsOptions } from '@/platform/uploads'
import { forgetReadAhead, takeReadAhead } from './read-ahead'
import type { CreateImportedHistory, CreateUploads } from './engine-and-uploads'
import type { PageStorage, SecureStore } from './persistence'
import { systemClock, type AppDeps } from './store'
import { userStorage } from './user-storage'

// ---- the pieces built elsewhere: one import each ----

/** Loads the MLS chat engine's code (its own chunk) and answers its constructor over a started device. */
const loadMlsEngine = async (): Promise<(options: MlsEngineOptions) => MlsChats> => {
  const { createMlsChats } = await import('@/platform/mls/chat-engine')
  return createMlsChats
}
/** A new client message id. */
const newClientId = (): string => makeClientId()
/**
 * The uploads of one user; their journals live in the session's storage. `io` replaces the page's own
 * transfers (XMLHttpRequest and fetch) where the page has none, as in tests under node.
 */
export const uploadsOf =
  (io: Pick<UploadsOptions, 'transport' | 'fetch' | 'manager'> = {}): CreateUploads =>
  (api, userId, options) => {
    const uploads = makeUploads(api, userId, { ...io, lowData: options.lowData, storage: () => options.storage })
    return {
      manager: uploads.manager,
      seals: uploads.seals,
      uploadFile: (clientId, file, blob) => uploads.uploadFile(clientId, file, blob),
      uploadSealed: async (clientId, file) => {
        if (!file) throw new Error('nothing to upload')
        return uploads.uploadSealed(clientId, file)
      },
    }
  }
const createUploads: CreateUploads = uploadsOf()
/** The imported-chat store over a running device. */
const createImportedHistory: CreateImportedHistory = (device) => makeImportedHistory(device)

// ---- the rest is the page's own ----

// The first read of the session token may have been started before the first render.
const secure: SecureStore = {
  get: (key) => takeReadAhead(key) ?? secureGet(key),
  set: (key, value) => {
    forgetReadAhead(key)
    return secureSet(key, value)
  },
  del: (key) => {
    forgetReadAhead(key)
    return secureDel(key)
  },
}

const memoryStorage = (): PageStorage => {
  const items = new Map<string, string>()
  return {
    getItem: (k) => items.get(k) ?? null,
    setItem: (k, v) => void items.set(k, v),
    removeItem: (k) => void items.delete(k),
    key: (i) => [...items.keys()][i] ?? null,
    get length() {
      return items.size
    },
  }
}

function pageStorage(): PageStorage {
  const local = (globalThis as { localStorage?: PageStorage }).localStorage
  return local ?? memoryStorage()
}

export function pageDeps(): AppDeps<MlsChats> {
  const api = new Api()
  // Any answer of the server's, an error status too, shows that it is still there.
  const probe = () => resourcesOf(api).me.reachable()
  return {
    api,
    storage: pageStorage(),
    secure,
    clock: systemClock,
    random: Math.random,
    connect: (token, onEvent, onOnline, onSessionEnded) => connectRealtime(token, onEvent, onOnline, onSessionEnded, { probe }),
    startMls: async (api, userId, hooks, options) => {
      if (!isDesktop) return null
      // The engine's code is its own chunk, fetched when a session first needs it.
      const [{ startMls }, createEngine] = await Promise.all([import('@/platform/mls/start'), loadMlsEngine()])
      const { chats, device } = await startMls(api, userId, hooks, null, {
        storage: secure,
        createEngine,
        newDevice: options?.newDevice === true,
      })
      return { chats, device }
    },
    wipeMls: async (engine) => {
      const { wipeMls } = await import('@/platform/mls/start')
      await wipeMls(engine ? { deviceId: engine.deviceId, device: engine.device, start: async () => {} } : null, {
        storage: secure,
      })
    },
    newClientId,
    createUploads,
    createImportedHistory,
    sendPendingReceipts: (api) => sendPendingReceipts(resourcesOf(api).files),
    isForeground: () => isForeground(),
    onForeground: (callback) => onForeground(callback),
    // Texts of the user's caches, outbox and journals are kept sealed under a key in the keychain.
    openUserStorage: (userId) => userStorage(userId),
  }
}
