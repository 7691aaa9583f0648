// A page in Debian's Chromium with the conversation's browser entry, next to the test server over
// real HTTPS. The page comes from its own origin, which the test server allows.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { openScriptPage, type ScriptPage } from '../../support/entry-pages'

const here = path.dirname(fileURLToPath(import.meta.url))

export type ChatPage = ScriptPage

export function openChatPage(): Promise<ChatPage> {
  return openScriptPage({ name: 'chat', entry: path.join(here, 'entry.ts'), global: 'chatPage', context: { acceptDownloads: true } })
}
