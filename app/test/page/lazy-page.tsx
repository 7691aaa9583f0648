// Test page: a lazily loaded screen whose first load fails, under `LazyRoute`; and route files split
// between the page's entry and chunks of their own.
import { createElement, type ComponentType } from 'react'
import { createRoot } from 'react-dom/client'
import { Text } from 'react-native'
import { LazyRoute, lazyScreen, loadChat } from '@/screens/root/lazy'
import { CHAT_ROUTE, routeContext } from '@/screens/root/route-loader'

type Control = { loads: number; fail: boolean; release: (() => void) | null }
const control: Control = { loads: 0, fail: true, release: null }
;(window as unknown as { __lazy: Control }).__lazy = control

function Greeting({ name }: { name: string }) {
  return <Text testID="screen">{`hello ${name}`}</Text>
}

const Screen = lazyScreen<{ name: string }>(() => {
  control.loads++
  return new Promise((resolve, reject) => {
    control.release = () => (control.fail ? reject(new Error('chunk failed')) : resolve({ default: Greeting }))
  })
})

createRoot(document.getElementById('root')!).render(<LazyRoute screen={Screen} props={{ name: 'there' }} back="/chats" />)

// The router's route files as the page's entry splits them: two first routes, and later ones fetched
// on first use (each fetch noted).
const fetched: string[] = []
const module = (text: string) => ({ default: () => <Text testID="route">{text}</Text> })
const first = Object.assign((key: string) => module(`first ${key}`), {
  keys: () => ['./_layout.tsx', './index.tsx'],
  resolve: (key: string) => key,
  id: 'first',
})
const later = Object.assign(
  (key: string) => {
    fetched.push(key)
    return Promise.resolve(module(`later ${key}`))
  },
  { keys: () => ['./index.tsx', './settings.tsx', CHAT_ROUTE] },
)
const routes = routeContext(first, later)
const routeRoot = document.createElement('div')
document.body.append(routeRoot)
const shown = createRoot(routeRoot)
;(window as unknown as { __routes: unknown }).__routes = {
  keys: routes.keys(),
  fetched,
  sameStandIn: routes('./settings.tsx') === routes('./settings.tsx'),
  firstIsFirst: (routes('./index.tsx') as { default: unknown }).default !== (routes('./settings.tsx') as { default: unknown }).default,
  show: (key: string) => shown.render(createElement((routes(key) as { default: ComponentType }).default)),
  loadChat,
}
