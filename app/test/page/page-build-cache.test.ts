// The page tests' build cache: a second build of unchanged sources comes from the cache, and any
// change to a file the bundle was made from (not only the entry) makes a new bundle.
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, test } from 'node:test'

const work = mkdtempSync(path.join(tmpdir(), 'vesket-build-cache-'))
process.env.PAGE_BUILD_CACHE = path.join(work, 'cache')
const { cachedBuild, cachedScript } = await import('../support/page-build-cache')
after(() => rmSync(work, { recursive: true, force: true }))

const src = path.join(work, 'src')
const write = (name: string, text: string) => {
  rmSync(path.join(src, name), { force: true })
  writeFileSync(path.join(src, name), text)
}
const options = () => ({
  entryPoints: [path.join(src, 'entry.js')],
  bundle: true,
  format: 'iife' as const,
  absWorkingDir: work,
  logLevel: 'silent' as const,
})
const entries = () => readdirSync(path.join(work, 'cache')).filter((name) => !name.includes('.'))

test('unchanged sources come from the cache; a changed import or entry builds again', async () => {
  rmSync(src, { recursive: true, force: true })
  mkdirSync(src, { recursive: true })
  write('entry.js', 'import { word } from "./word.js"\nconsole.log(word)\n')
  write('word.js', 'export const word = "first"\n')

  const first = await cachedScript(options())
  assert.match(first, /"first"/)
  assert.equal(entries().length, 1)
  // The cached copy is what a second build hands out: prove it by changing the copy in the cache.
  const [entry] = entries()
  const cachedFile = path.join(work, 'cache', entry!, 'files', 'page.js')
  writeFileSync(cachedFile, readFileSync(cachedFile, 'utf8').replace('"first"', '"from the cache"'))
  assert.match(await cachedScript(options()), /"from the cache"/)

  write('word.js', 'export const word = "second"\n')
  assert.match(await cachedScript(options()), /"second"/, 'a changed import is bundled again')
  write('entry.js', 'import { word } from "./word.js"\nconsole.log(word, "again")\n')
  assert.match(await cachedScript(options()), /console\.log\(word, "again"\)/, 'a changed entry is bundled again')
  assert.equal(entries().length, 1, 'the outdated entry was replaced, not kept beside')
})

test('several output files are copied whole into the output folder', async () => {
  rmSync(src, { recursive: true, force: true })
  mkdirSync(src, { recursive: true })
  write('entry.js', 'import("./lazy.js").then((m) => console.log(m.lazy))\n')
  write('lazy.js', 'export const lazy = "later"\n')
  const split = { ...options(), format: 'esm' as const, splitting: true, entryNames: '[name]' }
  for (const round of ['built', 'cached']) {
    const out = mkdtempSync(path.join(work, 'out-'))
    await cachedBuild(split, { outdir: out })
    const names = readdirSync(out).sort()
    assert.ok(names.includes('entry.js') && names.length === 2, `${round}: ${names.join(', ')}`)
    const chunk = names.find((n) => n !== 'entry.js')!
    assert.match(readFileSync(path.join(out, chunk), 'utf8'), /"later"/, round)
  }
  await assert.rejects(cachedBuild({ ...split, outdir: work }, { outdir: work }), /places the output itself/)
})
