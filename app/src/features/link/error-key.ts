// The texts shown for linking failures and for a device's platform.

import type { StringKey } from '@/shared/texts/keys'
import { LinkGoneError, LinkHttpError, LinkProtocolError, LinkUnavailableError } from './errors'

const nameOf = (error: unknown) => (typeof error === 'object' && error !== null ? (error as { name?: unknown }).name : undefined)

/** The string-table key of a linking failure. */
export function linkErrorKey(error: unknown): StringKey {
  if (error instanceof LinkGoneError || nameOf(error) === 'LinkGoneError') {
    return (error as LinkGoneError).reason === 'refused' ? 'linkRefused' : 'linkExpired'
  }
  if (error instanceof LinkProtocolError || nameOf(error) === 'LinkProtocolError') return 'linkUnverified'
  if (error instanceof LinkUnavailableError || nameOf(error) === 'LinkUnavailableError') return 'linkNeedsApp'
  if (error instanceof LinkHttpError || nameOf(error) === 'LinkHttpError') {
    const http = error as LinkHttpError
    if (http.code === 'too_many_devices') return 'linkTooMany'
    if (http.status === 429) return 'rateLimited'
    return 'linkFailed'
  }
  return 'networkDown'
}

const PLATFORM_KEYS: Readonly<Record<string, StringKey>> = {
  android: 'platformAndroid',
  ios: 'platformIos',
  web: 'platformWeb',
  macos: 'platformMacos',
  windows: 'platformWindows',
  linux: 'platformLinux',
}

/** The string-table key of a platform name, or null for one the page does not know. */
export function platformKey(platform: unknown): StringKey | null {
  return typeof platform === 'string' && Object.hasOwn(PLATFORM_KEYS, platform) ? PLATFORM_KEYS[platform]! : null
}
