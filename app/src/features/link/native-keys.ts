// The key holder of the desktop as a new device: the shell keeps the link's private key, and the page
// reaches it only through the four link commands.

import { invoke, isDesktop, isDesktopError } from '@/platform/desktop/bridge'
import type { Invoke } from '@/platform/desktop/commands'
import { fromBase64Url } from './bytes'
import { LINK_VERSION, TRANSFER_KEY_BYTES } from './constants'
import { LinkGoneError, LinkProtocolError, LinkUnavailableError } from './errors'

/** An approval opened and checked by the key holder. */
export interface OpenedApproval {
  v: number
  userId: string
  linkId: string
  transferKey: Uint8Array
}

/** Holds a link's key pair and secret from `begin` until `forget`. */
export interface LinkKeys {
  /** A fresh link; answers its 32-byte public key. */
  begin(): Promise<Uint8Array>
  codeUrl(linkId: string): Promise<string>
  /** Opens and checks a sealed approval (base64url text). */
  open(linkId: string, userId: string, sealed: string): Promise<OpenedApproval>
  forget(): Promise<void>
}

/** `LinkKeys` over the shell's link commands, called through `call`. */
export function linkKeysOver(call: Invoke): LinkKeys {
  return {
    async begin() {
      return fromBase64Url(await call('link_begin'), 32)
    },
    codeUrl: (linkId) => call('link_code_url', { linkId }),
    async open(linkId, userId, sealed) {
      let completed
      try {
        completed = await call('link_complete', { linkId, userId, sealed })
      } catch (err) {
        if (isDesktopError(err) && err.code === 'link_expired') throw new LinkGoneError('expired')
        if (isDesktopError(err) && err.code === 'link_rejected') throw new LinkProtocolError('wrong_link', err.message)
        throw err
      }
      return {
        v: LINK_VERSION,
        userId: completed.userId,
        linkId,
        transferKey: fromBase64Url(completed.transferKey, TRANSFER_KEY_BYTES),
      }
    },
    async forget() {
      await call('link_cancel')
    },
  }
}

/** Outside the shell there is no key holder: a link cannot even begin, and says why. */
const noKeys: LinkKeys = {
  begin: () => Promise.reject(new LinkUnavailableError()),
  codeUrl: () => Promise.reject(new LinkUnavailableError()),
  open: () => Promise.reject(new LinkUnavailableError()),
  forget: () => Promise.resolve(),
}

/** The desktop's key holder; in a plain browser, one that refuses with `LinkUnavailableError`. */
export const nativeLinkKeys: LinkKeys = isDesktop ? linkKeysOver(invoke) : noKeys
