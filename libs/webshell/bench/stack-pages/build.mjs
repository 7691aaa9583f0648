// Builds the stack pages: the same list (a chat list's first screen without any logic) drawn by
//   html    plain HTML
//   net     the plain page that also makes one HTTPS request and keeps a signed-in WebSocket to the
//           local test server (bench.mjs writes the server and a token into its server.json): what
//           any messenger page costs the network process
//   react   React and react-dom
//   rnw     React, react-dom and react-native-web
//   router  the same with expo-router: one stack, two routes, started as the app's page starts
//   router-net  the router page with the net page's script: the least a page on these libraries
//           that talks to the server costs
// each into a folder that the start-up floor serves (STARTUP_FLOOR_PAGE=DIR). The three script pages
// are exported by the app's own bundler settings and installed packages (app/node_modules, app/metro.config.js's
// settings, the environment app/scripts/export.mjs exports with), from a project folder assembled per
// page under the output folder.
//
//   node libs/webshell/bench/stack-pages/build.mjs [OUT]     (OUT: build/stack-pages)
import { spawnSync } from 'node:child_process'
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { ROWS, SEARCH, TITLE } from './rows.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const root = path.resolve(here, '../../../..')
const app = path.join(root, 'app')
const out = path.resolve(process.argv[2] ?? path.join(root, 'build', 'stack-pages'))
const template = readFileSync(path.join(here, 'template.html'), 'utf8')

const escape = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;')

function plainPage(name, scripts) {
  const dir = path.join(out, name)
  rmSync(dir, { recursive: true, force: true })
  mkdirSync(dir, { recursive: true })
  const rows = ROWS.map(
    (r) =>
      `<div class="row" data-testid="row-${r.id}"><div class="texts"><div class="name">${escape(r.name)}</div>` +
      `<div class="last">${escape(r.last)}</div></div><div class="time">${escape(r.time)}</div></div>`,
  ).join('\n')
  const style = `<style>
  .screen { display: flex; flex-direction: column; flex: 1; font-family: system-ui, sans-serif; }
  .title { padding: 16px; font-size: 22px; font-weight: 700; }
  .search { margin: 0 16px 8px; padding: 8px; border-radius: 8px; border: 1px solid #ddd; }
  .list { flex: 1; overflow-y: auto; }
  .row { display: flex; padding: 10px 16px; border-bottom: 1px solid #eee; }
  .texts { flex: 1; } .name { font-weight: 600; } .last { color: #666; } .time { color: #999; }
</style>`
  const body =
    `<div class="screen"><div class="title">${TITLE}</div><input class="search" placeholder="${SEARCH}">` +
    `<div class="list">${rows}</div></div>`
  const html = template
    .replace('</head>', `${style}\n</head>`)
    .replace('<div id="root"></div>', `<div id="root">${body}</div>\n${scripts.map((script) => `<script src="/${script}"></script>`).join('\n')}`)
  writeFileSync(path.join(dir, 'index.html'), html)
  for (const script of scripts) cpSync(path.join(here, script === 'net.js' ? 'net' : 'html', script), path.join(dir, script))
}

// The bundler's settings: the app's (Expo's, requires inlined), reaching the app's packages from
// the assembled project folder.
const metroConfig = `const path = require('path')
const { getDefaultConfig } = require(${JSON.stringify(path.join(app, 'node_modules', 'expo', 'metro-config'))})
const config = getDefaultConfig(__dirname)
const transformOptions = config.transformer.getTransformOptions
config.transformer.getTransformOptions = async (...args) => {
  const options = await transformOptions(...args)
  return { ...options, transform: { ...options.transform, inlineRequires: true } }
}
config.watchFolders = [...(config.watchFolders ?? []), ${JSON.stringify(path.join(app, 'node_modules'))}]
config.resolver.nodeModulesPaths = [${JSON.stringify(path.join(app, 'node_modules'))}]
module.exports = config
`

function scriptPage(name) {
  const project = path.join(out, 'projects', name)
  rmSync(project, { recursive: true, force: true })
  mkdirSync(path.join(project, 'public'), { recursive: true })
  for (const shared of ['rows.js', 'list.js']) cpSync(path.join(here, shared), path.join(project, shared))
  cpSync(path.join(here, name), project, { recursive: true })
  symlinkSync(path.join(app, 'node_modules'), path.join(project, 'node_modules'))
  writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: `stack-${name}`, private: true, main: 'index.js' }))
  const expo = {
    name: 'Vesket',
    slug: 'vesket',
    platforms: ['web'],
    web: { bundler: 'metro', output: 'single' },
    plugins: name === 'router' ? [['expo-router', { root: './app' }]] : [],
  }
  writeFileSync(path.join(project, 'app.json'), JSON.stringify({ expo }, null, 1))
  writeFileSync(path.join(project, 'metro.config.js'), metroConfig)
  writeFileSync(path.join(project, 'public', 'index.html'), template)
  const dest = path.join(out, name)
  rmSync(dest, { recursive: true, force: true })
  const bundlerTmp = mkdtempSync(path.join(tmpdir(), 'stack-pages-'))
  const run = spawnSync(
    process.execPath,
    [path.join(app, 'node_modules', 'expo', 'bin', 'cli'), 'export', '--platform', 'web', '--output-dir', dest, '--clear'],
    {
      cwd: project,
      stdio: 'inherit',
      env: { ...process.env, CI: '1', EXPO_OFFLINE: '1', EXPO_NO_TELEMETRY: '1', EXPO_UNSTABLE_LIVE_BINDINGS: '0', TMPDIR: bundlerTmp },
    },
  )
  rmSync(bundlerTmp, { recursive: true, force: true })
  if (run.status !== 0) throw new Error(`${name}: the export failed (${run.error?.message ?? `status ${run.status ?? run.signal}`})`)
}

// A built page with the net page's script added.
function withNet(name) {
  const dir = path.join(out, `${name}-net`)
  rmSync(dir, { recursive: true, force: true })
  cpSync(path.join(out, name), dir, { recursive: true })
  const index = path.join(dir, 'index.html')
  const html = readFileSync(index, 'utf8')
  if (!html.includes('</body>')) throw new Error(`${name}: no </body> in its index.html`)
  writeFileSync(index, html.replace('</body>', '<script src="/net.js"></script>\n</body>'))
  cpSync(path.join(here, 'net', 'net.js'), path.join(dir, 'net.js'))
}

plainPage('html', ['mark.js'])
plainPage('net', ['mark.js', 'net.js'])
for (const name of ['react', 'rnw', 'router']) scriptPage(name)
withNet('router')
console.log(`stack pages in ${path.relative(process.cwd(), out) || '.'}: html, net, react, rnw, router, router-net`)
