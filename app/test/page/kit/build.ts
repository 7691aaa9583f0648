// Bundles the kit page for the browser the way the product's bundler would: react-native resolved to
// react-native-web, production React, the product's page head (fonts, reset, background) around it.
import { mkdir, readFile, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { cachedBuild } from '../../support/page-build-cache'

const here = path.dirname(fileURLToPath(import.meta.url))
const appRoot = path.resolve(here, '../../..')

export async function buildKitPage(outDir: string): Promise<void> {
  await mkdir(outDir, { recursive: true })
  await cachedBuild(
    {
      entryPoints: [path.join(here, 'entry.tsx')],
      bundle: true,
      minify: process.env.KIT_MINIFY !== '0',
      format: 'iife',
      platform: 'browser',
      target: 'chrome110',
      jsx: 'automatic',
      alias: { 'react-native': 'react-native-web' },
      define: { 'process.env.NODE_ENV': '"production"', __DEV__: 'false' },
      resolveExtensions: ['.web.tsx', '.web.ts', '.web.js', '.tsx', '.ts', '.js', '.mjs', '.json'],
      absWorkingDir: appRoot,
      logLevel: 'silent',
    },
    { outdir: outDir, outfile: 'kit.js' },
  )
  const head = await readFile(path.join(appRoot, 'public/index.html'), 'utf8')
  const html = head.replace('%WEB_TITLE%', 'kit').replace('</body>', '  <script src="/kit.js" defer></script>\n  </body>')
  await writeFile(path.join(outDir, 'index.html'), html)
}
