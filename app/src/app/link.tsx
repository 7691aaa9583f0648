import { LazyRoute, lazyScreen } from '../state/lazy'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<object>(() => import('../screens/link-approve/LinkApprove'))

export default function LinkRoute() {
  return <LazyRoute screen={Screen} props={{}} back="/settings" />
}
