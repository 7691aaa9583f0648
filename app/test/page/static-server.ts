// Serves an exported page the way the desktop shell does: from its own origin, every response carrying
// the product's content security policy, "/" and any path without an extension answering index.html.
import { createServer, type Server } from 'node:http'
import { readFile } from 'node:fs/promises'
import path from 'node:path'

export const PRODUCT_CSP = [
  "base-uri 'none'",
  "connect-src 'self' ipc: http://ipc.localhost https: wss:",
  "default-src 'self'",
  "font-src 'self' data:",
  "form-action 'none'",
  "img-src 'self' data: blob: https:",
  "media-src 'self' blob: https:",
  "object-src 'none'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
].join('; ')

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ttf': 'font/ttf',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
}

export interface StaticServer {
  origin: string
  /** Paths requested so far, in order. */
  requests: string[]
  close(): Promise<void>
}

/**
 * `rewrite` changes a script before it is served (a test points the page's compiled-in server origin
 * at its own server this way).
 */
export async function serveExport(root: string, rewrite?: (script: string) => string): Promise<StaticServer> {
  const requests: string[] = []
  // A rewritten script is made once and served as made: every page load asks for the same large bundle.
  const rewritten = new Map<string, Promise<Buffer>>()
  const load = (full: string): Promise<Buffer> => {
    if (!rewrite || !full.endsWith('.js')) return readFile(full)
    let body = rewritten.get(full)
    if (!body) {
      body = readFile(full).then((file) => Buffer.from(rewrite(file.toString('utf8')), 'utf8'))
      body.catch(() => rewritten.delete(full))
      rewritten.set(full, body)
    }
    return body
  }
  const server: Server = createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)
    requests.push(pathname)
    const file = path.extname(pathname) === '' ? 'index.html' : pathname
    const full = path.join(root, path.normalize(file).replace(/^([/\\]|\.\.)+/, ''))
    load(full).then(
      (body) => {
        res.writeHead(200, {
          'Content-Type': TYPES[path.extname(full)] ?? 'application/octet-stream',
          'Content-Security-Policy': PRODUCT_CSP,
        })
        res.end(body)
      },
      () => {
        res.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Security-Policy': PRODUCT_CSP })
        res.end('not found')
      },
    )
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const address = server.address()
  if (address === null || typeof address === 'string') throw new Error('server has no port')
  return {
    origin: `http://127.0.0.1:${address.port}`,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  }
}
