// Test page: a lazily loaded screen whose first load fails, under `LazyRoute`.
import { createRoot } from 'react-dom/client'
import { Text } from 'react-native'
import { LazyRoute, lazyScreen } from '@/screens/root/lazy'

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
