// Test pages: a page entry bundled for Chromium the way the product's bundler would (react-native as
// react-native-web, expo-router replaced by the test's stand-in, the server address compiled in), and a
// small server for the bundled folder.
import type { BuildOptions } from 'esbuild'
import { readFile } from 'node:fs/promises'
import { createServer, type Server } from 'node:http'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

export const APP_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')

/**
 * The server address compiled into test pages: a page is built once and kept between runs, while the
 * test server's port changes with every run, so the page's server serves the scripts with this text
 * replaced by the real address (`apiRewrite`).
 */
export const API_ORIGIN_MARK = 'https://api-origin.test-page.invalid'

/** Replaces the compiled-in server address in a script with the origin `origin()` answers. */
export const apiRewrite = (origin: () => string) => (script: string) => script.replaceAll(API_ORIGIN_MARK, origin())

/** The esbuild options every test page shares; the caller adds its entries, output and format. */
export function testPageBuild(options: {
  router: string
  apiOrigin: string
  dev?: boolean
  loader?: BuildOptions['loader']
}): BuildOptions {
  return {
    bundle: true,
    platform: 'browser',
    jsx: 'automatic',
    alias: { 'react-native': 'react-native-web', 'expo-router': options.router },
    resolveExtensions: ['.web.tsx', '.web.ts', '.web.js', '.tsx', '.ts', '.js', '.jsx', '.json'],
    loader: { '.js': 'jsx', ...options.loader },
    define: {
      'process.env.EXPO_PUBLIC_API_URL': JSON.stringify(options.apiOrigin),
      'process.env.NODE_ENV': options.dev ? '"development"' : '"production"',
      __DEV__: options.dev ? 'true' : 'false',
      global: 'globalThis',
    },
    absWorkingDir: APP_ROOT,
    logLevel: 'error',
  }
}

export interface TestPageServer {
  origin: string
  close(): Promise<void>
}

/**
 * Serves a bundled test page from `dir`: scripts by their file name (changed by `rewrite` when given),
 * every other path the HTML file that `htmlFor` names (index.html by default).
 */
export async function serveTestPage(
  dir: string,
  htmlFor: (pathname: string) => string = () => 'index.html',
  rewrite?: (script: string) => string,
): Promise<TestPageServer> {
  const server: Server = createServer((req, res) => {
    const pathname = (req.url ?? '/').split('?')[0]!
    const name = pathname.endsWith('.js') ? path.basename(pathname) : htmlFor(pathname)
    readFile(path.join(dir, name)).then(
      (file) => {
        const body = rewrite && name.endsWith('.js') ? rewrite(file.toString('utf8')) : file
        res.writeHead(200, { 'content-type': name.endsWith('.js') ? 'text/javascript' : 'text/html; charset=utf-8' })
        res.end(body)
      },
      () => {
        res.writeHead(404)
        res.end()
      },
    )
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const port = (server.address() as { port: number }).port
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((resolve) => server.close(() => resolve())) }
}
