// A page in Debian's Chromium that runs the upload manager with the XHR transport against the test
// server over real HTTPS. The page comes from its own origin, which the test server allows.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { openScriptPage, type ScriptPage } from '../../support/entry-pages'

const here = path.dirname(fileURLToPath(import.meta.url))

export interface UploadPage extends ScriptPage {
  token: string
}

export async function openUploadPage(): Promise<UploadPage> {
  const opened = await openScriptPage({ name: 'upload', entry: path.join(here, 'entry.ts'), global: 'uploadPage' })
  try {
    const { token } = await opened.h.user('Ana')
    return { ...opened, token }
  } catch (err) {
    await opened.close().catch(() => {})
    throw err
  }
}
