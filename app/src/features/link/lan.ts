// The local-network history sink: a device that offers an inbox on the same Wi-Fi receives the sealed
// history there instead of through the server. Only a literal private address is ever contacted.

import { LinkProtocolError } from './errors'
import type { HistoryManifest } from './history'

/** Where the approving side sends the sealed history: chunk by chunk, then the manifest. */
export interface HistorySink {
  putChunk(index: number, bytes: Uint8Array): Promise<void>
  finish(manifest: HistoryManifest): Promise<void>
}

// Each octet is 0 or a number without leading zeros: URL parsers read "010" as octal (8), so a check
// that saw 10.x.x.x would let the request go to a public address.
const OCTET = '(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])'
const LAN_URL_RE = new RegExp(`^http://${OCTET}\\.${OCTET}\\.${OCTET}\\.${OCTET}:([0-9]{1,5})/[A-Za-z0-9_-]{16,64}$`)

function notPrivate(): LinkProtocolError {
  return new LinkProtocolError('not_private_network', 'not a local-network address')
}

/** The URL when it is an inbox on a private IPv4 network; else LinkProtocolError not_private_network. */
export function checkLanUrl(url: string): string {
  const m = typeof url === 'string' ? LAN_URL_RE.exec(url) : null
  if (!m) throw notPrivate()
  const [a, b] = [Number(m[1]), Number(m[2])]
  const port = Number(m[5])
  if (port < 1 || port > 65535) throw notPrivate()
  const isPrivate = a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168)
  if (!isPrivate) throw notPrivate()
  return url
}

export interface LanSinkOptions {
  signal?: AbortSignal
  fetch?: typeof fetch
}

/** A sink that PUTs to the inbox at `url`; each request gives up after `timeoutMs`. */
export function lanSink(url: string, timeoutMs = 10_000, options: LanSinkOptions = {}): HistorySink {
  const base = checkLanUrl(url)
  const f = options.fetch ?? globalThis.fetch
  async function put(path: string, contentType: string, body: BodyInit): Promise<void> {
    const controller = new AbortController()
    const onAbort = () => controller.abort(options.signal?.reason)
    if (options.signal?.aborted) onAbort()
    options.signal?.addEventListener('abort', onAbort, { once: true })
    const timer = setTimeout(() => controller.abort(new Error('local transfer: timed out')), timeoutMs)
    try {
      const res = await f(base + path, { method: 'PUT', headers: { 'content-type': contentType }, body, signal: controller.signal })
      await res.arrayBuffer().catch(() => undefined)
      if (!res.ok) throw new Error(`local transfer: HTTP ${res.status}`)
    } finally {
      clearTimeout(timer)
      options.signal?.removeEventListener('abort', onAbort)
    }
  }
  return {
    putChunk: (index, bytes) => put(`/chunks/${index}`, 'application/octet-stream', bytes as unknown as BodyInit),
    finish: (manifest) => put('/manifest', 'application/json', JSON.stringify(manifest)),
  }
}
