// Part transfers in the page: XMLHttpRequest, because it reports upload progress.
import { PartFailed } from './errors'
import type { PutOptions, UploadTransport } from './manager'

/** A PUT of the bytes with no other headers; answers the part's ETag. */
export const xhrTransport: UploadTransport = {
  put(url: string, body: Uint8Array | Blob, { signal, timeoutMs, onProgress }: PutOptions): Promise<{ etag: string }> {
    return new Promise((resolve, reject) => {
      if (signal?.aborted) return reject(new PartFailed(0, 'aborted'))
      const xhr = new XMLHttpRequest()
      const onAbort = () => xhr.abort()
      const done = () => signal?.removeEventListener('abort', onAbort)
      xhr.open('PUT', url)
      if (timeoutMs) xhr.timeout = timeoutMs
      xhr.upload.onprogress = (e) => onProgress?.(e.loaded)
      xhr.onload = () => {
        done()
        if (xhr.status >= 200 && xhr.status < 300) resolve({ etag: xhr.getResponseHeader('ETag') ?? '' })
        else reject(new PartFailed(xhr.status, `http_${xhr.status}`))
      }
      xhr.onerror = () => {
        done()
        reject(new PartFailed(0, 'network'))
      }
      xhr.ontimeout = () => {
        done()
        reject(new PartFailed(0, 'timeout'))
      }
      xhr.onabort = () => {
        done()
        reject(new PartFailed(0, 'aborted'))
      }
      signal?.addEventListener('abort', onAbort)
      // As a Blob: Chromium sends a typed-array body through a slow copy on the main thread (seconds for
      // a few MiB), a Blob through its network stack. A type-less Blob adds no content-type header.
      xhr.send(body instanceof Blob ? body : new Blob([body as Uint8Array<ArrayBuffer>]))
    })
  },
}
