// esbuild runs for the page tests, kept between runs: a test page built from the same options and the
// same source files is copied from the cache instead of bundled again. A cached build is reused only
// when every file the bundle was made from still has the content it had then.
import { build, version, type BuildOptions } from 'esbuild'
import { createHash } from 'node:crypto'
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const APP_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const CACHE = process.env.PAGE_BUILD_CACHE ?? path.join(APP_ROOT, 'node_modules/.cache/vesket-test-pages')

const sha256 = (data: string | Buffer) => createHash('sha256').update(data).digest('hex')

/** Each input file of a build with the hash of its content. */
type Inputs = Record<string, string>

function hashInputs(root: string, files: string[]): Inputs | null {
  const out: Inputs = {}
  for (const file of files) {
    try {
      out[file] = sha256(readFileSync(path.resolve(root, file)))
    } catch {
      return null
    }
  }
  return out
}

function unchanged(root: string, inputs: Inputs): boolean {
  const now = hashInputs(root, Object.keys(inputs))
  return now !== null && Object.entries(inputs).every(([file, hash]) => now[file] === hash)
}

/**
 * Runs an esbuild build that writes into `outdir`, or copies the same build's output from the cache.
 * The options must not name the output place themselves (no outfile/outdir): `outdir` is that place.
 * `outfile` names the single output file inside `outdir` for builds that make one file.
 */
export async function cachedBuild(options: BuildOptions, out: { outdir: string; outfile?: string }): Promise<void> {
  if (options.outdir !== undefined || options.outfile !== undefined || options.write === false) {
    throw new Error('cachedBuild places the output itself')
  }
  const root = options.absWorkingDir ?? process.cwd()
  const key = sha256(JSON.stringify({ version, root, options, outfile: out.outfile ?? null }))
  const entry = path.join(CACHE, key)
  const files = path.join(entry, 'files')
  const inputsFile = path.join(entry, 'inputs.json')
  try {
    if (existsSync(inputsFile) && unchanged(root, JSON.parse(readFileSync(inputsFile, 'utf8')) as Inputs)) {
      mkdirSync(out.outdir, { recursive: true })
      cpSync(files, out.outdir, { recursive: true })
      return
    }
  } catch {
    // The entry was replaced while it was read: build it here instead.
  }
  // Built into a folder of its own first, so that a run stopped halfway leaves no entry behind.
  const fresh = `${entry}.${process.pid}.tmp`
  rmSync(fresh, { recursive: true, force: true })
  const result = await build({
    ...options,
    ...(out.outfile ? { outfile: path.join(fresh, 'files', out.outfile) } : { outdir: path.join(fresh, 'files') }),
    metafile: true,
  })
  const inputs = hashInputs(root, Object.keys(result.metafile.inputs))
  mkdirSync(out.outdir, { recursive: true })
  cpSync(path.join(fresh, 'files'), out.outdir, { recursive: true })
  if (inputs === null) {
    rmSync(fresh, { recursive: true, force: true })
    return
  }
  writeFileSync(path.join(fresh, 'inputs.json'), JSON.stringify(inputs))
  // An outdated entry is moved aside before the new one takes its name (a rename over a folder fails).
  const old = `${entry}.${process.pid}.old`
  try {
    renameSync(entry, old)
  } catch {
    // There was none.
  }
  try {
    renameSync(fresh, entry)
  } catch {
    // Another test file stored the same build meanwhile.
  }
  rmSync(fresh, { recursive: true, force: true })
  rmSync(old, { recursive: true, force: true })
}

/** The one script a build makes, as text (through the cache, like `cachedBuild`). */
export async function cachedScript(options: BuildOptions): Promise<string> {
  const dir = mkdtempSync(path.join(tmpdir(), 'vesket-page-script-'))
  try {
    await cachedBuild(options, { outdir: dir, outfile: 'page.js' })
    return readFileSync(path.join(dir, 'page.js'), 'utf8')
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}
