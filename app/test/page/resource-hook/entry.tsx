// A page for checking `useResource` in a real browser: each read is a promise that the test settles
// by number, the inputs change on the test's word, and every render's state is recorded.
import { useState } from 'react'
import { createRoot } from 'react-dom/client'
import { Text } from 'react-native'
import { useResource } from '@/platform/api/use-resource'

type Settle = { answer(value: string): void; fail(): void }
const reads: Settle[] = []
const seen: string[] = []
const w = window as unknown as Record<string, unknown>
w.__reads = () => reads.length
w.__answer = (n: number, value: string) => reads[n]!.answer(value)
w.__fail = (n: number) => reads[n]!.fail()
w.__seen = seen

function read(): Promise<string> {
  return new Promise((resolve, reject) => reads.push({ answer: resolve, fail: () => reject(new Error('failed')) }))
}

function Probe() {
  const [key, setKey] = useState(0)
  const state = useResource(read, [key], 'initial')
  w.__key = () => setKey((k) => k + 1)
  w.__reload = () => void state.reload()
  w.__set = (value: string) => state.set(value)
  const shown = `${state.data}${state.loaded ? ' loaded' : ''}${state.failed ? ' failed' : ''}`
  seen.push(shown)
  return <Text testID="probe">{shown}</Text>
}

createRoot(document.getElementById('root')!).render(<Probe />)
