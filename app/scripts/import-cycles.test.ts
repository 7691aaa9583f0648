import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, test } from 'node:test'
import { cycles, importReport } from './import-cycles'

const src = mkdtempSync(path.join(tmpdir(), 'import-cycles-'))
after(() => rmSync(src, { recursive: true, force: true }))
const write = (name: string, text: string) => {
  mkdirSync(path.dirname(path.join(src, name)), { recursive: true })
  writeFileSync(path.join(src, name), text)
}

test('cycles are found through the @/ alias and type-only imports; views count per feature; re-exports across folders and screens on useApp are listed', () => {
  write('state/store.ts', "import type { Row } from '@/chat/rows'\nexport const store = 1\n")
  write('chat/rows.ts', "import { store } from '../state/store'\nexport interface Row { n: number }\n")
  write('chat/index.ts', "export * from './rows'\n")
  write('screens/chat/Chat.tsx', "import { Rows } from '@/screens/chats/Rows'\nexport const Chat = Rows\n")
  write('screens/chats/Rows.tsx', "export const Rows = 1\nexport { store } from '@/state/store'\n")
  write('chat/rows.test.ts', "import '@/screens/chat/Chat'\n")
  write(
    'screens/chat/Header.tsx',
    "import { useApp } from '@/state/context'\nexport function Header() { const { t } = useApp ( ); return t }\n",
  )
  write('screens/chat/Title.tsx', "import { useAppInfo, useT } from '@/state/hooks'\nexport const Title = () => [useT(), useAppInfo()]\n")
  write('chat/use-chat.ts', "import { useApp } from '@/state/context'\nexport const useChat = () => useApp()\n")

  const { files, folders, reexports, wholeState } = importReport(src)
  const rel = (group: string[]) => group.map((f) => path.relative(src, f))
  assert.deepEqual(cycles(files).map(rel), [['chat/rows.ts', 'state/store.ts']])
  assert.deepEqual(cycles(new Map([...folders].map(([k, v]) => [k, [...v.keys()]]))), [['chat', 'state']])
  assert.deepEqual([...(folders.get('screens/chat')?.keys() ?? [])], ['screens/chats'], 'a test file is no importer')
  assert.deepEqual(
    reexports.map((r) => [path.relative(src, r.file), path.relative(src, r.target)]),
    [['screens/chats/Rows.tsx', 'state/store.ts']],
  )
  assert.deepEqual(
    wholeState.map((f) => path.relative(src, f)),
    ['screens/chat/Header.tsx'],
    'a screen calling useApp is listed; another hook of the same prefix, or a hook outside screens/, is not',
  )
})
