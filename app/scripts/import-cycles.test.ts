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

test('cycles are found through the @/ alias and type-only imports; views count per feature; re-exports across folders and useApp outside state/ are listed', () => {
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
    ['chat/use-chat.ts', 'screens/chat/Header.tsx'],
    'a screen or a model hook calling useApp is listed; another hook of the same prefix is not',
  )
})

test("a view that holds the server's client is listed; its types, the resources' hooks and logic folders are not", () => {
  const views = mkdtempSync(path.join(tmpdir(), 'import-views-'))
  after(() => rmSync(views, { recursive: true, force: true }))
  const put = (name: string, text: string) => {
    mkdirSync(path.dirname(path.join(views, name)), { recursive: true })
    writeFileSync(path.join(views, name), text)
  }
  for (const home of [
    'platform/api/api.ts',
    'platform/api/client.ts',
    'platform/api/resources/index.ts',
    'platform/api/use-resource.ts',
    'state/index.ts',
    'state/resources.ts',
  ]) {
    put(home, 'export const x = 1\nexport interface T { n: number }\n')
  }
  const cases: [name: string, text: string, listed: boolean][] = [
    ['screens/a/Value.tsx', "import { ApiClient } from '@/platform/api/client'\n", true],
    ['screens/a/Mixed.tsx', "import { type FileInput, ApiClient } from '../../platform/api/client'\n", true],
    ['screens/a/Default.tsx', "import Api from '@/platform/api/api'\n", true],
    ['screens/a/Resources.tsx', "import { resourcesOf } from '@/platform/api/resources'\n", true],
    ['screens/a/UsesResources.tsx', "import { useResources } from '@/state/resources'\n", true],
    ['app/route.tsx', "import { Api } from '@/platform/api/api'\n", true],
    ['screens/a/Taken.tsx', 'export function V() {\n  const { lang, api: client } = useActions()\n  return client\n}\n', true],
    ['screens/a/Member.tsx', 'export const V = () => useApp().api.token\n', true],
    [
      'screens/a/TypeOnly.tsx',
      "import type { FileInput } from '@/platform/api/client'\nimport { type Resources } from '@/platform/api/resources'\n",
      false,
    ],
    ['screens/a/Hook.tsx', "import { useResource } from '@/platform/api/use-resource'\nconst { bots: api } = useResources()\n", false],
    ['screens/a/State.tsx', "import { useActions } from '@/state'\nconst { send } = useActions()\n", false],
    ['features/chat/use-media.ts', "import { Api } from '@/platform/api/api'\nconst { api } = useActions()\n", false],
  ]
  for (const [name, text] of cases) put(name, text)
  const listed = new Set(importReport(views).clientInViews.map((c) => path.relative(views, c.file)))
  for (const [name, , expected] of cases) assert.equal(listed.has(name), expected, name)
})

test('layers: imports run down or within a layer; one running up, and a folder in no layer, are listed', () => {
  const root = mkdtempSync(path.join(tmpdir(), 'import-layers-'))
  after(() => rmSync(root, { recursive: true, force: true }))
  const put = (name: string, text: string) => {
    mkdirSync(path.dirname(path.join(root, name)), { recursive: true })
    writeFileSync(path.join(root, name), text)
  }
  put('shared/lib/bytes.ts', "import { get } from '@/platform/api/client'\nexport const bytes = get\n")
  put('platform/api/client.ts', "import { formats } from '../../shared/lib/formats'\nexport const get = formats\n")
  put('shared/lib/formats.ts', 'export const formats = 1\n')
  put('features/chat/rows.ts', "import { store } from '@/state/store'\nexport const rows = store\n")
  put('state/store.ts', "import { normalize } from '@/features/invites/codes'\nexport const store = normalize\n")
  put('features/invites/codes.ts', 'export const normalize = 1\n')
  put('state/hooks.ts', "import { Chat } from '@/screens/chat/Chat'\nexport const hooks = Chat\n")
  put(
    'screens/chat/Chat.tsx',
    "import { rows } from '@/features/chat/rows'\nimport logo from '../../../assets/logo.png'\nexport const Chat = [rows, logo]\n",
  )
  put('app/chat.tsx', "import { Chat } from '@/screens/chat/Chat'\nexport default Chat\n")
  put('boot-start.ts', "import { Chat } from './screens/chat/Chat'\nexport const start = Chat\n")
  put('misc/util.ts', "import { bytes } from '@/shared/lib/bytes'\nexport const util = bytes\n")
  put('../assets/logo.png', '')

  const { upward, unlayered } = importReport(root)
  assert.deepEqual(
    upward.map(({ from, to, file }) => [from, to, path.relative(root, file)]),
    [
      ['shared/lib', 'platform/api', 'shared/lib/bytes.ts'],
      ['state', 'screens/chat', 'state/hooks.ts'],
    ],
    'features ↔ state, screens → features, app and the top files → screens, and an image outside src/ are allowed',
  )
  assert.deepEqual(unlayered, ['misc'])
})
