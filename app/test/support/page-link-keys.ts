// Test code only: a key holder for the new device that lives in the page, with the shell's checks and
// its 300-second lifetime measured on a clock the test moves.
import { fromBase64Url, parseJsonBytes, toBase64Url, utf8 } from '@/features/link/bytes'
import { LINK_HPKE_INFO, TRANSFER_KEY_BYTES } from '@/features/link/constants'
import { LinkGoneError, LinkProtocolError } from '@/features/link/errors'
import { generateKeyPair, open, type KeyPair } from '@/features/link/hpke'
import { randomBytes, concat } from '@/features/link/bytes'
import type { LinkKeys } from '@/features/link/native-keys'

export const LINK_TTL_MS = 300_000

function readVector(bytes: Uint8Array, at: number): [Uint8Array, number] {
  const first = bytes[at]
  if (first === undefined) throw new Error('short')
  const size = [1, 2, 4][first >> 6]
  if (size === undefined || at + size > bytes.length) throw new Error('bad header')
  let length = first & 0x3f
  for (let i = 1; i < size; i++) length = length * 256 + bytes[at + i]!
  const start = at + size
  if (start + length > bytes.length) throw new Error('short')
  return [bytes.subarray(start, start + length), start + length]
}

const rejected = (reason: string) => new LinkProtocolError('wrong_link', `the link approval is not valid: ${reason}`)

export function pageLinkKeys(clock: { now: number }): LinkKeys & { begun: number } {
  let pending: { pair: KeyPair; secret: Uint8Array; created: number } | null = null
  const holder = {
    begun: 0,
    async begin() {
      holder.begun++
      pending = { pair: generateKeyPair(), secret: randomBytes(16), created: clock.now }
      return pending.pair.publicKey
    },
    async codeUrl(linkId: string) {
      if (!pending || clock.now - pending.created > LINK_TTL_MS) throw new LinkGoneError('expired')
      return `vesket://link?v=1&id=${linkId}&k=${toBase64Url(pending.pair.publicKey)}&s=${toBase64Url(pending.secret)}`
    },
    async open(linkId: string, userId: string, sealed: string) {
      const link = pending
      pending = null
      if (!link || clock.now - link.created > LINK_TTL_MS) throw new LinkGoneError('expired')
      let kemOutput: Uint8Array
      let ciphertext: Uint8Array
      try {
        const bytes = fromBase64Url(sealed)
        let at: number
        ;[kemOutput, at] = readVector(bytes, 0)
        ;[ciphertext, at] = readVector(bytes, at)
        if (at !== bytes.length) throw new Error('trailing')
      } catch {
        throw rejected('not a sealed approval')
      }
      const plain = open(link.pair, utf8(LINK_HPKE_INFO), concat(utf8(linkId), link.secret), { kemOutput, ciphertext })
      if (!plain) throw rejected('sealed to another key or link')
      const approval = parseJsonBytes(plain) as { v: unknown; userId: unknown; linkId: unknown; transferKey: unknown }
      if (approval.v !== 1) throw rejected(`version ${String(approval.v)}`)
      if (approval.linkId !== linkId) throw rejected('approval is for another link')
      if (approval.userId !== userId) throw rejected("the server's account is not the one the phone approved")
      const transferKey = fromBase64Url(approval.transferKey)
      if (transferKey.length !== TRANSFER_KEY_BYTES) throw rejected('the transfer key has the wrong length')
      return { v: 1, userId, linkId, transferKey }
    },
    async forget() {
      pending = null
    },
  }
  return holder
}
