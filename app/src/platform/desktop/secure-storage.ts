// The page's few secrets (the session token, the MLS device id). Inside the desktop shell they live in
// the operating system's credential store through the keychain commands; in a browser, in the page's
// own storage. A missing entry and a store that failed are told apart: `secureGet` answers null only
// when nothing is stored, and rejects with `SecureStorageError` when the store could not answer.
import { invoke, isDesktop, isDesktopError } from './bridge'
import type { Invoke } from './commands'

/** There is no protected store for large records on the desktop. */
export const keystoreAvailable = false

/** The secure store could not answer (locked, unreachable, refusing). */
export class SecureStorageError extends Error {
  /** The shell's error code ("keychain", "invalid_input"), or "storage" for the page's own storage. */
  readonly code: string
  constructor(code: string, message: string, options?: { cause?: unknown }) {
    super(message, options)
    this.name = 'SecureStorageError'
    this.code = code
  }
}

/** The page's own key-value storage, as far as the fallback needs it. */
export interface PageStorage {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
  removeItem(key: string): void
}

export interface SecureStorage {
  secureGet(key: string): Promise<string | null>
  secureSet(key: string, value: string): Promise<void>
  secureDel(key: string): Promise<void>
}

function asError(err: unknown): SecureStorageError {
  if (err instanceof SecureStorageError) return err
  if (isDesktopError(err)) return new SecureStorageError(err.code, err.message, { cause: err })
  const message = typeof err === 'string' ? err : err instanceof Error ? err.message : String(err)
  return new SecureStorageError('storage', message, { cause: err })
}

/** Secure storage over the shell's keychain commands. */
export function keychainStorage(call: Invoke): SecureStorage {
  return {
    async secureGet(key) {
      try {
        const value = await call('keychain_get', { key })
        return typeof value === 'string' ? value : null
      } catch (err) {
        throw asError(err)
      }
    },
    async secureSet(key, value) {
      try {
        await call('keychain_set', { key, value })
      } catch (err) {
        throw asError(err)
      }
    },
    async secureDel(key) {
      try {
        await call('keychain_delete', { key })
      } catch (err) {
        throw asError(err)
      }
    },
  }
}

/** Secure storage over the page's own storage (outside the desktop shell). */
export function pageStorage(storage: () => PageStorage): SecureStorage {
  const run = <T>(fn: () => T): Promise<T> => {
    try {
      return Promise.resolve(fn())
    } catch (err) {
      return Promise.reject(asError(err))
    }
  }
  return {
    secureGet: (key) => run(() => storage().getItem(key)),
    secureSet: (key, value) => run(() => storage().setItem(key, value)),
    secureDel: (key) => run(() => storage().removeItem(key)),
  }
}

const store: SecureStorage = isDesktop
  ? keychainStorage(invoke)
  : pageStorage(() => (globalThis as unknown as { localStorage: PageStorage }).localStorage)

/** The stored value, or null when there is none; rejects with `SecureStorageError` when the store fails. */
export const secureGet = (key: string): Promise<string | null> => store.secureGet(key)
/** Stores the value; a failure reaches the caller. */
export const secureSet = (key: string, value: string): Promise<void> => store.secureSet(key, value)
/** Deletes the entry (done also when there was none); rejects with `SecureStorageError` when the store fails. */
export const secureDel = (key: string): Promise<void> => store.secureDel(key)
