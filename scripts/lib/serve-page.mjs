// Serves the exported page (app/dist) to a browser on this machine, the way the desktop shell serves it
// to its window: "/" and every path without an extension answer index.html, and every answer carries
// the page's content security policy. Used by `BROWSER=1 scripts/run` for a second account beside the
// desktop's, against the same local test server.
//
//   node scripts/lib/serve-page.mjs DIST PORT
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import path from 'node:path'

const [dist, portText] = process.argv.slice(2)
if (!dist || !portText) {
  console.error('usage: node serve-page.mjs DIST PORT')
  process.exit(2)
}
const root = path.resolve(dist)
const csp = [
  "base-uri 'none'",
  "connect-src 'self' https: wss:",
  "default-src 'self'",
  "font-src 'self' data:",
  "form-action 'none'",
  "img-src 'self' data: blob: https:",
  "media-src 'self' blob: https:",
  "object-src 'none'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
].join('; ')
const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ttf': 'font/ttf',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
}

const server = createServer(async (req, res) => {
  let pathname
  try {
    pathname = decodeURIComponent(new URL(req.url ?? '/', 'http://localhost').pathname)
  } catch {
    res.writeHead(400).end()
    return
  }
  const file = path.extname(pathname) === '' ? 'index.html' : pathname
  const full = path.join(root, path.normalize('/' + file))
  // path.normalize of a rooted path cannot climb above it; the check keeps it that way.
  if (!full.startsWith(root + path.sep)) {
    res.writeHead(404).end()
    return
  }
  try {
    const body = await readFile(full)
    res.writeHead(200, {
      'content-type': types[path.extname(full)] ?? 'application/octet-stream',
      'content-security-policy': csp,
      'cache-control': 'no-cache',
    })
    res.end(body)
  } catch {
    res.writeHead(404).end()
  }
})
server.on('error', (err) => {
  console.error(`serve-page: ${err.message}`)
  process.exit(1)
})
server.listen(Number(portText), '127.0.0.1', () => console.log(`page for a browser: http://localhost:${portText}`))
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => server.close(() => process.exit(0)))
