// Test support: a part transport over fetch, for running the upload manager under node against the
// test server. It reports the whole body as sent once the request is under way (fetch has no upload
// progress), which starts the stall timer the way the page's first progress event does.
import { PartFailed } from './errors'
import type { PutOptions, UploadTransport } from './manager'

export interface CountingTransport extends UploadTransport {
  /** Most PUTs in flight at once so far. */
  peak: number
  puts: number
}

export function fetchTransport(fetcher: typeof fetch): CountingTransport {
  let inFlight = 0
  const t: CountingTransport = {
    peak: 0,
    puts: 0,
    async put(url: string, body: Uint8Array | Blob, { signal, timeoutMs, onProgress }: PutOptions) {
      if (signal?.aborted) throw new PartFailed(0, 'aborted')
      const timeout = AbortSignal.timeout(timeoutMs ?? 600000)
      const both = signal ? AbortSignal.any([signal, timeout]) : timeout
      inFlight++
      t.puts++
      t.peak = Math.max(t.peak, inFlight)
      try {
        const answer = fetcher(url, { method: 'PUT', body: body as Uint8Array<ArrayBuffer> | Blob, signal: both })
        onProgress?.(body instanceof Blob ? body.size : body.length)
        const res = await answer
        await res.arrayBuffer()
        if (!res.ok) throw new PartFailed(res.status, `http_${res.status}`)
        return { etag: res.headers.get('etag') ?? '' }
      } catch (err) {
        if (err instanceof PartFailed) throw err
        if (signal?.aborted) throw new PartFailed(0, 'aborted')
        if (timeout.aborted) throw new PartFailed(0, 'timeout')
        throw new PartFailed(0, 'network')
      } finally {
        inFlight--
      }
    },
  }
  return t
}
