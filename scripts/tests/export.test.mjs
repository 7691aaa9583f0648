// The page export's manifest and its reuse (app/scripts/export.mjs): an export is kept only when it is
// whole and was made from the same inputs.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { CACHE_KEEP, MANIFEST, inputsHash, intactExport, settingsKey, storeInCache, withStartScript } from '../../app/scripts/export.mjs'

function folder(files, manifest) {
  const dir = mkdtempSync(path.join(tmpdir(), 'vesket-export-'))
  for (const [name, data] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(dir, name)), { recursive: true })
    writeFileSync(path.join(dir, name), data)
  }
  if (manifest !== null) writeFileSync(path.join(dir, MANIFEST), manifest)
  return dir
}

const FILES = { 'index.html': '<!doctype html>', '_expo/static/js/web/entry.js': 'x'.repeat(300) }
const GOOD = 'vesket-export 1\ninputs abc123\n300 _expo/static/js/web/entry.js\n15 index.html\n'

test('a whole export answers its inputs hash; a broken one answers nothing', () => {
  const cases = [
    ['whole', FILES, GOOD, 'abc123'],
    ['no manifest (unfinished)', FILES, null, null],
    ['a listed file missing', { 'index.html': FILES['index.html'] }, GOOD, null],
    ['a file cut short', { ...FILES, 'index.html': '<!doc' }, GOOD, null],
    ['another format', FILES, '{"files":[]}\n', null],
  ]
  for (const [name, files, manifest, want] of cases) {
    const dir = folder(files, manifest)
    assert.equal(intactExport(dir), want, name)
    rmSync(dir, { recursive: true, force: true })
  }
})

test('the inputs hash follows the EXPO_PUBLIC_ settings and nothing else of the environment', () => {
  const base = inputsHash({ PATH: '/bin' })
  assert.match(base, /^[0-9a-f]{64}$/)
  assert.equal(inputsHash({ PATH: '/usr/bin', HOME: '/x' }), base)
  const a = inputsHash({ EXPO_PUBLIC_API_URL: 'https://127.0.0.1:8443' })
  const b = inputsHash({ EXPO_PUBLIC_API_URL: 'https://127.0.0.1:8444' })
  assert.notEqual(a, base)
  assert.notEqual(a, b)
})

test('the cache keeps the most recently used exports of each server setting apart', () => {
  const product = settingsKey({})
  const local = settingsKey({ EXPO_PUBLIC_API_URL: 'https://127.0.0.1:47613', PATH: '/bin' })
  assert.equal(settingsKey({ PATH: '/usr/bin' }), product, 'only the EXPO_PUBLIC_ settings count')
  assert.notEqual(local, product)
  assert.notEqual(settingsKey({ EXPO_PUBLIC_API_URL: 'https://127.0.0.1:47614' }), local)

  const root = mkdtempSync(path.join(tmpdir(), 'vesket-export-cache-'))
  const hash = (n) => String(n).repeat(64).slice(0, 64)
  const store = (key, n, ageSeconds) => {
    const dir = folder(FILES, GOOD.replace('abc123', hash(n)))
    storeInCache(dir, hash(n), path.join(root, key))
    const when = new Date(Date.now() - ageSeconds * 1000)
    utimesSync(path.join(root, key, hash(n)), when, when)
    rmSync(dir, { recursive: true, force: true })
  }
  store(local, 9, 500) // the local server's export, older than all of the product's below
  for (let n = 1; n <= CACHE_KEEP + 2; n++) store(product, n, 100 - n)
  const kept = (key) => readdirSync(path.join(root, key)).sort()
  // The product's newest few survive; its many exports did not push out the local server's one.
  assert.deepEqual(
    kept(product),
    Array.from({ length: CACHE_KEEP }, (_, i) => hash(i + 3)),
  )
  assert.deepEqual(kept(local), [hash(9)])
  assert.equal(intactExport(path.join(root, local, hash(9))), hash(9), 'a cached copy is whole')
  rmSync(root, { recursive: true, force: true })
})

test("the page's main scripts are preloaded and handed, in order, to its first script", () => {
  const page =
    '<html><head><title>x</title></head><body><div id="root"></div>' +
    '<script src="/_expo/a.js" defer></script><script src="/_expo/b&c.js" defer></script></body></html>'
  const out = withStartScript(page, '/_expo/early-1.js')
  assert.equal(
    out,
    '<html><head><title>x</title><link rel="preload" href="/_expo/a.js" as="script"><link rel="preload" href="/_expo/b&amp;c.js" as="script"></head>' +
      '<body><div id="root"></div><script src="/_expo/early-1.js" data-scripts="[&quot;/_expo/a.js&quot;,&quot;/_expo/b&amp;c.js&quot;]"></script></body></html>',
  )
  // A page the bundler wrote differently stops the export rather than ship a page that loads nothing.
  assert.throws(() => withStartScript('<html><head></head><body></body></html>', '/e.js'), /no main script/)
})
