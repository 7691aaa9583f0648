// The import test page next to the test server: bundled with the page's own head, served from its own
// origin and opened in Debian's Chromium, its desktop commands forwarded to a vesket-core-host.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Page } from 'playwright-core'
import { CoreHost, freshHome, startKeyring } from '../../support/core-host'
import { forwardShell, startEntryPages } from '../../support/entry-pages'
import type { Harness } from '../../../../testserver/src/testing.ts'

const here = path.dirname(fileURLToPath(import.meta.url))

export interface ImportStage {
  h: Harness
  host: CoreHost
  /** A signed-in page of a new user in the given language, its MLS device running on the host. */
  open(name: string, lang: 'ar' | 'en'): Promise<{ page: Page; user: { userId: string; token: string }; problems: string[] }>
  close(): Promise<void>
}

export async function openImportStage(): Promise<ImportStage> {
  let host: CoreHost | undefined
  const pages = await startEntryPages({
    name: 'import',
    entry: path.join(here, 'entry.tsx'),
    splitting: true,
    html: { title: 'import', style: '#root > div { flex: 1 }' },
    context: { viewport: { width: 720, height: 900 } },
    loaded: (page) => page.getByTestId('shown-none').waitFor(),
    // No wait after the sign-in: each test waits for the state it needs.
    signedIn: async () => {},
    async prepare(_h, out, onClose) {
      // The import worker's script, built as the page's export builds it, where the page starts it.
      const exporter = (await import('../../../scripts/export.mjs' as string)) as { addImportWorker(folder: string): Promise<void> }
      await exporter.addImportWorker(out)
      const home = freshHome()
      onClose(() => home.remove())
      const keyring = await startKeyring()
      onClose(() => keyring.stop())
      const core = new CoreHost({ PATH: process.env.PATH, HOME: home.home, XDG_DATA_HOME: home.dataHome, ...keyring.env })
      onClose(() => core.close())
      host = core
    },
  })
  const core = host!
  return {
    h: pages.h,
    host: core,
    async open(name, lang) {
      const problems: string[] = []
      const page = await pages.open(lang, undefined, {
        problems,
        before: (page) => forwardShell(page, (cmd, args) => core.call(cmd, args)),
      })
      const user = await pages.h.user(name)
      await pages.signIn(page, user)
      return { page, user, problems }
    },
    close: pages.close,
  }
}
