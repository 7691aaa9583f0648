// End-to-end media belongs to the phone build: on the desktop every file
// operation of it refuses with one code, and the cleanup operations do nothing.

import { E2E_MEDIA_PHONE_ONLY } from './errors'

/** No sealing, opening or digest of media on the desktop. */
export const nativeMediaCrypto = null

function refuse(): Promise<never> {
  return Promise.reject(new Error(E2E_MEDIA_PHONE_ONLY))
}

export const makeOpenedFile = (..._args: unknown[]): Promise<never> => refuse()
export const handOffFile = (..._args: unknown[]): Promise<never> => refuse()
export const sealToCacheFile = (..._args: unknown[]): Promise<never> => refuse()
export const downloadSealedBlob = (..._args: unknown[]): Promise<never> => refuse()
export const decryptSealedBlob = (..._args: unknown[]): Promise<never> => refuse()
export const writeSealedFile = (..._args: unknown[]): Promise<never> => refuse()
export const moveFile = (..._args: unknown[]): Promise<never> => refuse()

export async function discardOpenedFiles(..._args: unknown[]): Promise<void> {}
export async function deleteCacheFile(..._args: unknown[]): Promise<void> {}
export async function fileFingerprint(..._args: unknown[]): Promise<null> {
  return null
}
