// The history that the approving device streams to the new one: sealed 1 MiB chunks, then a manifest.
// Each chunk's nonce carries its index and whether it is the last, so chunks that are reordered,
// repeated, dropped from the end or taken from another history do not open.

import { xchacha20poly1305 } from '@noble/ciphers/chacha.js'

import { concat, fromBase64Url, i2osp, randomBytes, toBase64Url, utf8 } from './bytes'
import { LINK_VERSION } from './constants'
import { LinkProtocolError, badMessage } from './errors'
import { deriveLinkKey, shown } from './transfer-key'

export const HISTORY_CHUNK_BYTES = 1_048_576
export const SEALED_CHUNK_BYTES = HISTORY_CHUNK_BYTES + 16
const PREFIX_BYTES = 19

export interface HistoryManifest {
  v: number
  chunks: number
  bytes: number
  /** base64url of the 19-byte nonce prefix */
  prefix: string
}

export interface SealedChunk {
  index: number
  sealed: Uint8Array
}

function chunkNonce(prefix: Uint8Array, index: number, last: boolean): Uint8Array {
  return concat(prefix, i2osp(index, 4), Uint8Array.of(last ? 1 : 0))
}

/**
 * Seals the bytes of `source` chunk by chunk; each chunk is yielded before the next is collected.
 * Every chunk but the last holds exactly HISTORY_CHUNK_BYTES; the last holds the rest, possibly nothing.
 * After the last chunk `onManifest` receives the manifest.
 */
export async function* sealHistory(
  transferKey: Uint8Array,
  linkId: string,
  source: AsyncIterable<Uint8Array> | Iterable<Uint8Array>,
  onManifest: (manifest: HistoryManifest) => void,
): AsyncGenerator<SealedChunk> {
  const key = deriveLinkKey(transferKey, linkId, 'history')
  const aad = utf8(linkId)
  const prefix = randomBytes(PREFIX_BYTES)
  const sealChunk = (index: number, plain: Uint8Array, last: boolean): SealedChunk => ({
    index,
    sealed: xchacha20poly1305(key, chunkNonce(prefix, index, last), aad).encrypt(plain),
  })
  const buffer = new Uint8Array(HISTORY_CHUNK_BYTES)
  let filled = 0
  let index = 0
  let total = 0
  for await (const piece of source) {
    if (!(piece instanceof Uint8Array)) throw new TypeError('a history source yields byte strings')
    total += piece.length
    let at = 0
    while (at < piece.length) {
      const n = Math.min(piece.length - at, HISTORY_CHUNK_BYTES - filled)
      buffer.set(piece.subarray(at, at + n), filled)
      filled += n
      at += n
      if (filled === HISTORY_CHUNK_BYTES) {
        yield sealChunk(index++, buffer, false)
        filled = 0
      }
    }
  }
  yield sealChunk(index++, buffer.subarray(0, filled), true)
  onManifest({ v: LINK_VERSION, chunks: index, bytes: total, prefix: toBase64Url(prefix) })
}

/** The manifest in a received value; `v` is taken as a number and checked by the opener. */
export function parseManifest(value: unknown): HistoryManifest {
  const m = value as Record<string, unknown> | null
  if (typeof m !== 'object' || m === null || typeof m.prefix !== 'string' || !Number.isInteger(m.chunks) || !Number.isInteger(m.bytes)) {
    throw badMessage('bad history manifest')
  }
  return { v: Number(m.v), chunks: m.chunks as number, bytes: m.bytes as number, prefix: m.prefix }
}

/** Opens the chunks of one history, strictly in order. */
export class HistoryOpener {
  private readonly key: Uint8Array
  private readonly aad: Uint8Array
  private readonly prefix: Uint8Array
  private readonly chunks: number
  private opened = 0

  constructor(transferKey: Uint8Array, linkId: string, manifest: HistoryManifest) {
    if (manifest.v !== LINK_VERSION) {
      throw new LinkProtocolError('unsupported_version', `history version ${shown(manifest.v)}`)
    }
    if (!Number.isInteger(manifest.chunks) || manifest.chunks < 1) throw badMessage('bad chunk count')
    this.prefix = fromBase64Url(manifest.prefix, PREFIX_BYTES)
    this.chunks = manifest.chunks
    this.key = deriveLinkKey(transferKey, linkId, 'history')
    this.aad = utf8(linkId)
  }

  /** True once every chunk of the manifest has been opened. */
  get done(): boolean {
    return this.opened === this.chunks
  }

  /** The plaintext of chunk `index`, which must be the next one. */
  open(index: number, sealed: Uint8Array): Uint8Array {
    if (this.done || index !== this.opened) {
      throw new LinkProtocolError('out_of_order', `expected chunk ${this.opened}, got ${index}`)
    }
    if (sealed.length > SEALED_CHUNK_BYTES) throw badMessage('chunk too large')
    let plain: Uint8Array
    try {
      const nonce = chunkNonce(this.prefix, index, index === this.chunks - 1)
      plain = xchacha20poly1305(this.key, nonce, this.aad).decrypt(sealed)
    } catch {
      throw new LinkProtocolError('open_failed', `chunk ${index} does not open`)
    }
    this.opened++
    return plain
  }

  /** Fails when the history ended before every chunk was opened. */
  finish(): void {
    if (this.opened < this.chunks) {
      throw new LinkProtocolError('truncated', `history ended after ${this.opened} of ${this.chunks} chunks`)
    }
  }
}
